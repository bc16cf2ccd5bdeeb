/*
 * Turns command-line arguments into receiver settings, and a finished report into an exit code and
 * a key=value summary. parse() walks the arguments once, checks ranges before narrowing a number,
 * and stops at the first error with a message. Timed commands go through parse_command(), which
 * hands the migrate form on to parse_migration(). command_name() gives the summary the same words
 * that parse_command() reads.
 */
#include "tools/receiver/receiver_cli.h"

#include <cstdint>
#include <sstream>

#include "tools/cli_number.h"

namespace rk_tools {
namespace {

// These words must match the ones parse_command() accepts, so that a summary can be read against
// the command line. The "?" is reached only by a value outside the listed types.
const char* command_name(playback_command::type t) {
  switch (t) {
    case playback_command::type::pause:
      return "pause";
    case playback_command::type::resume:
      return "resume";
    case playback_command::type::seek_percent:
      return "seek";
    case playback_command::type::seek_bytes:
      return "seek-bytes";
    case playback_command::type::rate:
      return "rate";
    case playback_command::type::stop:
      return "stop";
    case playback_command::type::migrate:
      return "migrate";
  }
  return "?";
}

// "NAME[,at=N][,ahead=N][,cut][,ssrc=N][,bitrate=N][,lose-answer]"
bool parse_migration(const std::string& text, playback_command::migration& out) {
  // at stays on the comma before the option being read, and npos ends the loop. A text without a
  // comma is all file name.
  size_t at = text.find(',');
  out.file = text.substr(0, at);
  if (out.file.empty()) return false;
  while (at != std::string::npos) {
    const size_t next = text.find(',', at + 1);
    // For "b.ts,at=7,cut" the first pass has at 4 and next 9, so it takes 4 characters from
    // position 5, "at=7". The last option has no comma after it and takes the rest.
    const std::string option =
        text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    at = next;
    const size_t eq = option.find('=');
    const std::string name = option.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
    int64_t n = 0;
    // The switches must come without '=': "cut=1" matches no branch and fails the whole command.
    if (name == "cut" && eq == std::string::npos) {
      out.cut_at_new_position = true;
    } else if (name == "lose-answer" && eq == std::string::npos) {
      out.lose_first_answer = true;
    } else if (name == "at" && parse_int64(value, 0, UINT32_MAX, n)) {
      out.position = n;
      // at and ahead write the same two fields, so the later one wins: "at=100,ahead=5" leaves
      // position 5 counted from the received packets.
      out.from_received = false;
    } else if (name == "ahead" && parse_int64(value, INT32_MIN, INT32_MAX, n)) {
      // A negative value is allowed here and lies behind the highest number received.
      out.position = n;
      out.from_received = true;
    } else if (name == "ssrc" && parse_int64(value, 1, UINT32_MAX, n)) {
      // The accepted range starts at 1, so an explicit ssrc=0 is an error.
      out.new_ssrc = static_cast<uint32_t>(n);
    } else if (name == "bitrate" && parse_int64(value, 0, INT32_MAX, n)) {
      out.bit_rate = static_cast<int32_t>(n);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool receiver_cli::parse_command(const std::string& text, playback_command& out) {
  // Split at the first '=', so the value may hold more of them: "migrate=b.ts,at=7" gives the name
  // "migrate" and the value "b.ts,at=7".
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
  if (name == "pause" || name == "resume" || name == "stop") {
    // Even an empty value is refused: "pause=" fails just as "pause=1" does.
    if (eq != std::string::npos) return false;
    out.what = name == "pause"    ? playback_command::type::pause
               : name == "resume" ? playback_command::type::resume
                                  : playback_command::type::stop;
    return true;
  }
  if (name == "seek-bytes") {
    int64_t v = 0;
    if (!parse_int64(value, INT64_MIN, INT64_MAX, v)) return false;
    out.what = playback_command::type::seek_bytes;
    // value is shared with the percent and rate commands and is a double, which holds whole
    // numbers exactly up to 2^53.
    out.value = static_cast<double>(v);
    return true;
  }
  if (name == "migrate") {
    out.what = playback_command::type::migrate;
    // On failure out may be partly filled, with what already set. parse() passes a fresh local and
    // drops it in that case.
    return parse_migration(value, out.migrate);
  }
  if (name == "seek" || name == "rate") {
    if (!parse_double(value, out.value)) return false;
    out.what =
        name == "seek" ? playback_command::type::seek_percent : playback_command::type::rate;
    return true;
  }
  return false;
}

bool receiver_cli::parse(const std::vector<std::string>& args, receiver_cli_options& out,
                         std::string& error) {
  receiver_settings& s = out.settings;
  bool have_mode = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help ends parsing at once and returns true without the mode and file name checks below, so
    // the caller has to look at out.help before using the settings.
    if (a == "-h" || a == "--help") {
      out.help = true;
      return true;
    }
    // The two switches without a value are handled before the next argument is taken; further down
    // they would swallow the option after them.
    if (a == "--pull") {
      s.pull_form = true;
      continue;
    }
    if (a == "--no-flow-byte") {
      s.flow_byte = false;
      continue;
    }
    // This comes before the option's name is looked up, so an unknown option in last place is also
    // reported as a missing value.
    if (i + 1 >= args.size()) {
      error = "missing value after " + a;
      return false;
    }
    // Taken whatever it looks like: in "--node --pull" the text "--pull" becomes the node and does
    // not act as a switch. The increment makes the loop step over it.
    const std::string& v = args[++i];
    int64_t n = 0;
    double d = 0;
    // Leaves the parsed number in n or a message in error. The limits given by the branches below
    // fit the fields they fill, which is what makes their narrowing casts lossless.
    auto number = [&](int64_t lo, int64_t hi) {
      if (parse_int64(v, lo, hi, n)) return true;
      error = "bad value for " + a + ": " + v;
      return false;
    };
    if (a == "--download" || a == "--play") {
      // If both modes are given, the later one replaces the mode and the name of the earlier.
      s.what = a == "--play" ? receiver_settings::mode::play : receiver_settings::mode::download;
      s.path = v;
      have_mode = true;
    } else if (a == "--server") {
      const size_t colon = v.rfind(':');
      out.server_address = v.substr(0, colon);
      if (colon == std::string::npos || !parse_int64(v.substr(colon + 1), 1, 65535, n)) {
        error = "--server wants ADDRESS:PORT, got " + v;
        return false;
      }
      out.server_port = static_cast<uint16_t>(n);
    } else if (a == "--out") {
      // The check is handed error, so this branch adds no message of its own.
      if (!local_file_name(a, v, error)) return false;
      out.out = v;
    } else if (a == "--at" || a == "--after") {
      // Split at the first colon: "1500:seek=50" gives n 1500 and the command "seek=50". The tests
      // run left to right, so the command is parsed only after its number was accepted.
      const size_t colon = v.find(':');
      playback_command c;
      if (colon == std::string::npos || !parse_int64(v.substr(0, colon), 0, INT64_MAX, n) ||
          !parse_command(v.substr(colon + 1), c)) {
        error = "bad command " + v + " (want " + (a == "--at" ? "MS" : "PACKETS") + ":COMMAND)";
        return false;
      }
      // One trigger is set and the other keeps its default, which is how a command started by time
      // differs from one started by packet count.
      if (a == "--at")
        c.at_ms = n;
      else
        c.at_packets = static_cast<uint64_t>(n);
      // Commands are kept in the order of the command line; nothing here sorts them by time or
      // count.
      s.commands.push_back(c);
    } else if (a == "--rate") {
      // Zero and negative rates are refused here, whereas the rate=RATE command takes the number
      // parse_double() gives it.
      if (!parse_double(v, d) || d <= 0) {
        error = "bad value for --rate: " + v;
        return false;
      }
      s.play_rate = static_cast<float>(d);
    } else if (a == "--ssrc") {
      if (!number(1, UINT32_MAX)) return false;
      s.ssrc = static_cast<uint32_t>(n);
    } else if (a == "--node") {
      s.node_id = v;
    } else if (a == "--session") {
      s.session_id = v;
    } else if (a == "--latency") {
      if (!number(0, UINT32_MAX)) return false;
      s.max_latency_ms = static_cast<uint32_t>(n);
    } else if (a == "--rtt") {
      if (!number(0, UINT32_MAX)) return false;
      s.rtt_ms = static_cast<uint32_t>(n);
    } else if (a == "--bitrate") {
      if (!number(0, UINT16_MAX)) return false;
      s.bit_rate_kbps = static_cast<uint16_t>(n);
    } else if (a == "--keepalive") {
      if (!number(10, 60000)) return false;
      s.keep_alive_ms = n;
    } else if (a == "--duration") {
      if (!number(0, INT64_MAX)) return false;
      s.play_ms = n;
    } else if (a == "--max-bytes") {
      if (!number(0, INT64_MAX)) return false;
      s.play_bytes = static_cast<uint64_t>(n);
    } else if (a == "--arq-delay") {
      if (!number(0, 60000)) return false;
      s.arq.request_delay_ms = n;
    } else if (a == "--arq-retry") {
      if (!number(1, 60000)) return false;
      s.arq.retry_ms = n;
    } else if (a == "--arq-tries") {
      if (!number(0, 100000)) return false;
      s.arq.max_requests = static_cast<int>(n);
    } else if (a == "--silence") {
      if (!number(100, INT64_MAX)) return false;
      s.silence_ms = n;
    } else if (a == "--timeout") {
      if (!number(100, INT64_MAX)) return false;
      out.time_limit_ms = n;
    } else if (a == "--stop-reason") {
      if (!number(0, 255)) return false;
      s.stop_reason = static_cast<uint8_t>(n);
    } else if (a == "--stop-copies") {
      if (!number(1, 10)) return false;
      s.stop_copies = static_cast<int>(n);
    } else if (a == "--port") {
      // 0 is accepted, unlike for --server, because binding to port 0 lets the system pick a free
      // one.
      if (!number(0, 65535)) return false;
      out.local_port = static_cast<uint16_t>(n);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // Checked after the loop, so the mode may stand anywhere among the options.
  if (!have_mode) {
    error = "say what to do: --download NAME or --play NAME";
    return false;
  }
  // Reached when --download or --play was given an empty argument, which counts as a mode but
  // names no file.
  if (s.path.empty()) {
    error = "the file name is empty";
    return false;
  }
  return true;
}

// Maps the session's final status to the exit codes listed at the end of usage(); a change to one
// has to be made in the other.
int receiver_cli::exit_code_for(receiver_status status) {
  switch (status) {
    case receiver_status::complete:
      return kComplete;
    case receiver_status::refused:
      return kRefused;
    case receiver_status::no_answer:
      return kNoAnswer;
    case receiver_status::server_stopped:
      return kServerStopped;
    case receiver_status::incomplete:
      return kIncomplete;
    // A session still running has no result yet, so it must not be reported as success.
    case receiver_status::running:
    case receiver_status::failed:
      return kFailed;
  }
  // Needed for a value outside the enumeration, which would otherwise run off the end of the
  // function.
  return kFailed;
}

// The defaults in parentheses are plain text and have to be kept in step by hand with the
// settings, such as the 20 ms, 200 ms and 20 tries of packet_tracker::settings.
std::string receiver_cli::usage() {
  return "usage: rk_receiver (--download NAME | --play NAME) [options]\n"
         "\n"
         "Opens a session with the server, receives the file NAME and ends with a stop.\n"
         "  --download NAME      download the whole file; done when every byte arrived\n"
         "  --play NAME          progressive play; done at the end of the stream, after\n"
         "                       --duration or --max-bytes, or at a stop command\n"
         "  --server ADDR:PORT   the server (127.0.0.1:2077)\n"
         "  --out FILE           write the payload there, in order\n"
         "  --pull               open with V2_PULL_SOURCE instead of V2_DOWNLOAD_SOURCE\n"
         "  --bitrate KBPS       play rate in kbit/s (with --pull only; 0: the file's)\n"
         "  --at MS:COMMAND      run COMMAND MS ms after the session opened\n"
         "  --after N:COMMAND    run COMMAND once N media packets arrived\n"
         "                       COMMAND: pause, resume, stop, seek=PERCENT,\n"
         "                       seek-bytes=POSITION, rate=RATE, or\n"
         "                       migrate=NAME[,at=N|,ahead=N][,cut][,ssrc=N][,bitrate=N]\n"
         "                       [,lose-answer]: go on with file NAME from number N (0: the\n"
         "                       last one sent; ahead: N after the highest received), the old\n"
         "                       file cut where the new one starts (cut), with a new SSRC,\n"
         "                       at BITRATE bit/s; lose-answer ignores the first answer\n"
         "  --duration MS        play: stop after MS ms\n"
         "  --max-bytes N        play: stop after N payload bytes\n"
         "  --rate R             play rate renewed with every keep-alive (1.0)\n"
         "  --keepalive MS       keep-alive period (1000)\n"
         "  --no-flow-byte       send 90-byte keep-alives without the flow byte\n"
         "  --arq-delay MS       wait before asking for a gap (20)\n"
         "  --arq-retry MS       between two requests for one packet (200)\n"
         "  --arq-tries N        requests before a packet is given up (20)\n"
         "  --ssrc N --node ID --session ID --latency MS --rtt MS\n"
         "                       what the request carries\n"
         "  --stop-reason N      reason byte of the stop (0); --stop-copies N (1)\n"
         "  --silence MS         give up when the server says nothing for MS ms (10000)\n"
         "  --timeout MS         give up after MS ms in all (120000)\n"
         "  --port N             local UDP port (any)\n"
         "\n"
         "Exit status: 0 complete, 1 usage, 2 refused by the server, 3 no answer,\n"
         "4 incomplete, 5 stopped by the server, 6 local file error, 7 protocol failure.\n"
         "A summary of key=value lines goes to standard output.\n";
}

std::string receiver_cli::summary(const receiver_report& r) {
  std::ostringstream o;
  // One key=value pair a line, for scripts to read, so renaming a key breaks its readers.
  // unsigned() keeps a byte-wide field from being written as a character, and the cast on the bit
  // rate drops the fraction.
  o << "status=" << status_name(r.status) << "\n"
    << "message=" << r.message << "\n"
    << "result=" << r.reply.result << "\n"
    << "file_size=" << r.reply.file_size << "\n"
    << "duration_ms=" << r.reply.duration_ms << "\n"
    << "max_packet_rate=" << r.reply.max_packet_rate << "\n"
    << "flags=" << unsigned(r.reply.flags) << "\n"
    << "payload_bytes=" << r.payload_bytes << "\n"
    << "media_packets=" << r.media_packets << "\n"
    << "late_packets=" << r.late_packets << "\n"
    << "duplicates=" << r.duplicates << "\n"
    << "gaps=" << r.gaps << "\n"
    << "recovered=" << r.recovered << "\n"
    << "requested=" << r.requested << "\n"
    << "lost=" << r.lost << "\n"
    << "runs=" << r.runs << "\n"
    << "keep_alives=" << r.keep_alives << "\n"
    << "keep_alive_replies=" << r.keep_alive_replies << "\n"
    << "server_sent_packets=" << r.last_keep_alive.net_send[0] << "\n"
    << "server_sent_kbytes=" << r.last_keep_alive.net_send[4] << "\n"
    << "media_packets_at_reply=" << r.media_packets_at_reply << "\n"
    << "bitrate=" << static_cast<uint64_t>(r.bitrate()) << "\n";
  // This key is missing unless the server ended the session, so a reader has to allow for its
  // absence.
  if (r.server_stop) o << "server_stop_reason=" << unsigned(r.server_stop_reason) << "\n";
  for (size_t i = 0; i < r.commands.size(); ++i) {
    const command_outcome& c = r.commands[i];
    // Numbered from 0 in the order of r.commands, as in "command.0=pause result ...".
    o << "command." << i << "=" << command_name(c.command.what) << " result " << c.result;
    if (c.command.what == playback_command::type::migrate) {
      o << " position " << c.position << " interval " << c.interval;
      // The extra fields stay on the command's own line, after position and interval, and appear
      // only if the first answer was to be ignored.
      if (c.command.migrate.lose_first_answer) {
        o << " lost_result " << c.lost_result << " repeat_answered_alike "
          << (c.repeat_answered_alike ? 1 : 0);
      }
    }
    o << "\n";
  }
  return o.str();
}

}  // namespace rk_tools
