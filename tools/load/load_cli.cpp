/*
 * Turns command-line words into a set of load options and runs the one measurement they name.
 * parse() fills the options and refuses bad values with a message; run() hands them to the
 * matching runner and prints the resulting figures as key=value lines. parse() has to succeed
 * first, because run() does not repeat its checks. A request for help also counts as success there
 * but may leave no measurement chosen, so the caller has to look at the help flag before calling
 * run().
 */
#include "tools/load/load_cli.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tools/cli_number.h"
#include "tools/load/send_ceiling.h"
#include "tools/load/status_client.h"

namespace rk_tools {
namespace {

// Takes a numeric IPv4 address and a port from 1 to 65535; host names are not looked up. `out` is
// reset before the checks, so a failure does not leave the earlier address in it.
bool parse_address(const std::string& text, sockaddr_in& out) {
  const size_t colon = text.rfind(':');
  int64_t port = 0;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  // Without a colon the first test ends the condition, so the substr calls run only with a real
  // position.
  if (colon == std::string::npos || !parse_int64(text.substr(colon + 1), 1, 65535, port) ||
      inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1)
    return false;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

// An empty item, as in "1,,2", is refused because it is not a number, and so is an empty text.
// Numbers are appended, so a repeated option adds to the list.
bool parse_pids(const std::string& text, std::vector<pid_t>& out) {
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    int64_t pid = 0;
    if (!parse_int64(item, 1, INT32_MAX, pid)) return false;
    out.push_back(static_cast<pid_t>(pid));
  }
  return !out.empty();
}

// Six significant digits: 1234567 prints as 1.23457e+06. The mode line comes first so that saved
// output tells which run it belongs to.
void print(const char* mode, const figures& f) {
  std::printf("mode=%s\n", mode);
  for (const auto& entry : f) std::printf("%s=%.6g\n", entry.first.c_str(), entry.second);
}

}  // namespace

// The defaults in this text are written by hand. The server address is set at the top of parse(),
// the others come with the option structures, so a changed default must be changed here too.
std::string load_cli::usage() {
  return "usage: rk_load_receiver MEASUREMENT [options]\n"
         "\n"
         "Loads a running server from one process and prints key=value figures.\n"
         "  --play NAME          N streams for the window: server CPU per delivered\n"
         "                       gigabit, rate per session, unrecovered losses, memory\n"
         "  --idle NAME          N paused sessions: CPU and memory per idle session\n"
         "  --download NAME      N downloads at once (--seconds: time limit)\n"
         "  --set-up NAME        download sessions opened and closed, N at a time\n"
         "  --status PATH        HTTP GET of PATH on --web PORT, --connections C at once\n"
         "  --ceiling            the bare send ceiling: CPU seconds per gigabit of payload\n"
         "                       delivered by one thread sending datagrams of the server's\n"
         "                       streaming size (1346 bytes, 1316 of payload) on loopback\n"
         "  --feed FILE          N paced streams of FILE through a peer relay: to\n"
         "                       --input-port P+i, back on --output-port Q+i\n"
         "options:\n"
         "  --server ADDR:PORT   the server (127.0.0.1:2077)\n"
         "  --server-pid PID     the process measured; --peer-pids A,B,.. for --feed\n"
         "  --sessions N (1) --seconds S (10) --warm-up S (2)\n"
         "  --compare FILE       download: every copy must equal FILE\n"
         "  --log-folder DIR     play: count the lines the server wrote to DIR in the window\n"
         "  --lose-every N       play, download: drop every Nth first copy of a media\n"
         "                       packet on arrival and measure the re-sends (resend_ms_*)\n"
         "  --kbps K             feed: bit rate of each stream (8000)\n"
         "  --user U --password P --connections C (4)\n";
}

// Walks the words once, in whatever order they come. On failure `out` may be partly filled and
// should not be used. `error` must be empty on entry, since a text already in it would hide the
// message for a bad value.
bool load_cli::parse(const std::vector<std::string>& args, load_cli_options& out,
                     std::string& error) {
  using mode = load_cli_options::mode;
  // Set before the loop so that --server can replace it.
  parse_address("127.0.0.1:2077", out.load.server);
  auto set_mode = [&](mode m) {
    // Naming the same measurement twice is refused as well, as the test is whether one is set at
    // all.
    if (out.what != mode::none) {
      error = "one measurement at a time";
      return false;
    }
    out.what = m;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Ends the parse at once: later words are not looked at and the checks after the loop are
    // skipped, so help works without a measurement.
    if (a == "-h" || a == "--help") {
      out.help = true;
      return true;
    }
    if (a == "--ceiling") {
      if (!set_mode(mode::ceiling)) return false;
      continue;
    }
    // Everything past this point takes a value, so a last word standing alone is either unknown or
    // incomplete. The message names both cases.
    if (i + 1 >= args.size()) {
      error = "unknown option or missing value: " + a;
      return false;
    }
    // Takes the next word whatever it looks like, moving the loop on by one. "--user --seconds"
    // therefore makes "--seconds" the user name.
    const std::string& v = args[++i];
    int64_t n = 0;
    double d = 0;
    bool ok = true;
    if (a == "--play" || a == "--idle" || a == "--download" || a == "--set-up") {
      ok = set_mode(a == "--play"       ? mode::play
                    : a == "--idle"     ? mode::idle
                    : a == "--download" ? mode::download
                                        : mode::set_up);
      out.load.name = v;
    } else if (a == "--status") {
      ok = set_mode(mode::status);
      out.target = v;
    } else if (a == "--feed") {
      // Both calls write their own text to `error`, which the general message after the chain then
      // leaves alone.
      ok = set_mode(mode::feed) && local_file_name(a, v, error);
      out.feed_file = v;
    } else if (a == "--server") {
      ok = parse_address(v, out.load.server);
    } else if (a == "--server-pid") {
      ok = parse_int64(v, 1, INT32_MAX, n);
      out.load.server_pid = static_cast<pid_t>(n);
    } else if (a == "--peer-pids") {
      ok = parse_pids(v, out.feed.peer_pids);
    } else if (a == "--sessions" || a == "--connections") {
      // On a refused number n is still 0 and that 0 is stored, which does not matter because
      // parse() returns false before the options are used.
      ok = parse_int64(v, 1, 100000, n);
      (a == "--sessions" ? out.load.sessions : out.connections) = static_cast<int>(n);
    } else if (a == "--seconds" || a == "--warm-up") {
      // Zero is allowed and 3600 is the upper limit. A "nan" is refused too, since its comparisons
      // are false.
      ok = parse_double(v, d) && d >= 0 && d <= 3600;
      (a == "--seconds" ? out.load.seconds : out.load.warm_up_seconds) = d;
    } else if (a == "--lose-every") {
      // Starts at 2 because dropping every 1st packet would leave no first copy to arrive.
      ok = parse_int64(v, 2, 1000000, n);
      out.load.lose_every = static_cast<int>(n);
    } else if (a == "--log-folder") {
      ok = local_file_name(a, v, error);
      out.load.log_folder = v;
    } else if (a == "--compare") {
      ok = local_file_name(a, v, error);
      out.load.compare = v;
    } else if (a == "--web" || a == "--input-port" || a == "--output-port") {
      ok = parse_int64(v, 1, 65535, n);
      const uint16_t port = static_cast<uint16_t>(n);
      if (a == "--web")
        out.web_port = port;
      else if (a == "--input-port")
        out.feed.first_input_port = port;
      else
        out.feed.first_output_port = port;
    } else if (a == "--kbps") {
      ok = parse_double(v, d) && d > 0;
      // Given in kbit/s but kept in bit/s: 8000 becomes 8000000.
      out.feed.bit_rate = d * 1000;
    } else if (a == "--user") {
      out.user = v;
    } else if (a == "--password") {
      out.password = v;
    } else {
      error = "unknown option: " + a;
      return false;
    }
    if (!ok) {
      // Keeps a more exact message when the option's own check has set one, such as a second
      // measurement or a file name beginning with -.
      if (error.empty()) error = "bad value for " + a + ": " + v;
      return false;
    }
  }
  if (out.what == mode::none) {
    error = "name a measurement";
    return false;
  }
  // Checked after the loop because the ports may follow --feed. The options accept no port below
  // 1, so 0 can stand for "not given".
  if (out.what == mode::feed &&
      (out.feed.first_input_port == 0 || out.feed.first_output_port == 0)) {
    error = "--feed needs --input-port and --output-port";
    return false;
  }
  return true;
}

// Returns 0 after a finished measurement and 1 otherwise. Errors go to the error stream, so a
// script reading the figures does not find them mixed in.
int load_cli::run(const load_cli_options& o) {
  using mode = load_cli_options::mode;
  try {
    switch (o.what) {
      case mode::play:
        print("play", load_runs::stream(o.load));
        break;
      case mode::idle:
        print("idle", load_runs::idle(o.load));
        break;
      case mode::download:
        print("download", load_runs::download(o.load));
        break;
      case mode::set_up:
        print("set-up", load_runs::set_up(o.load));
        break;
      case mode::status: {
        // The status page is asked at the host given by --server; only the port is replaced, and
        // the copy keeps the options unchanged.
        sockaddr_in web = o.load.server;
        web.sin_port = htons(o.web_port);
        const status_load_result r =
            status_client::run(web, o.target, o.user, o.password, o.connections, o.load.seconds);
        print("status", {{"requests_per_s", r.per_second()},
                         {"ok", static_cast<double>(r.ok)},
                         {"failed", static_cast<double>(r.failed)},
                         {"seconds", r.seconds}});
        break;
      }
      case mode::ceiling: {
        send_ceiling_result r;
        if (!send_ceiling::run(o.load.seconds, send_ceiling::kDatagramSize,
                               send_ceiling::kPayloadSize, r)) {
          // Prints the reason from errno, so no other call should come between the failed run and
          // this line.
          std::perror("rk_load_receiver: loopback sockets");
          return 1;
        }
        // Payload bytes times 8e-9 are gigabits: 125000000 bytes in one second print as 1.
        print("ceiling", {{"datagrams", static_cast<double>(r.datagrams)},
                          {"delivered", static_cast<double>(r.delivered)},
                          {"seconds", r.seconds},
                          {"cpu_s", r.cpu_seconds},
                          {"gbit_per_s", static_cast<double>(r.payload_bytes) * 8e-9 / r.seconds},
                          {"cpu_per_gbit", r.cpu_per_gigabit()},
                          {"us_per_packet", r.us_per_datagram()}});
        break;
      }
      case mode::feed: {
        // A copy, because the stream's bytes and the shared options are filled in below while `o`
        // is constant.
        feed_options f = o.feed;
        std::ifstream in(o.feed_file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + o.feed_file);
        // Reads the whole file into memory before the run, so disk reads do not disturb the paced
        // sending. This iterator takes raw bytes and skips no white space.
        f.stream.assign(std::istreambuf_iterator<char>(in), {});
        // The feed has no count or time options of its own: --sessions gives the number of
        // streams, and --seconds and --warm-up apply as in the other runs.
        f.streams = o.load.sessions;
        f.seconds = o.load.seconds;
        f.warm_up_seconds = o.load.warm_up_seconds;
        print("feed", udp_feed::run(f));
        break;
      }
      case mode::none:
        return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "rk_load_receiver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace rk_tools
