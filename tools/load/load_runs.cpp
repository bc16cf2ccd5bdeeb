/*
 * Loads a server with sessions held in a session_fleet and reports the cost as differences between
 * readings taken at the edges of a window. A fleet moves only inside step(), so each wait here is
 * a loop of steps on the thread that owns the fleet. The streaming, idle and set-up runs drive
 * their measured fleet from the calling thread, while the download run gives each session its own
 * thread and fleet and merges the outcomes after the join. Streaming and idle runs count failures
 * before abort_all ends the sessions; losses are read after it.
 */
#include "tools/load/load_runs.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tools/load/process_usage.h"
#include "tools/load/session_fleet.h"
#include "tools/load/log_lines.h"
#include "tools/load/syscall_counter.h"

namespace rk_tools {
namespace {

constexpr int64_t kOpenTimeoutMs = 15000;
constexpr uint32_t kFirstSsrc = 0x524C0000;

// The index makes each session of a run distinct: index 3 gives SSRC 0x524C0003, node rk-load-3
// and session load-3. A run must therefore not reuse an index among its sessions.
receiver_settings settings_for(const load_options& o, receiver_settings::mode what, int index) {
  receiver_settings s;
  s.what = what;
  s.path = o.name;
  s.ssrc = kFirstSsrc + static_cast<uint32_t>(index);
  s.node_id = "rk-load-" + std::to_string(index);
  s.session_id = "load-" + std::to_string(index);
  // Sessions are ended by the run, not by time or size.
  s.silence_ms = 20000;
  s.lose_every = o.lose_every;
  return s;
}

// The request-to-re-send times of every number recovered: their count, median and 95th
// percentile (-1 without any).
void add_resend_figures(figures& f, std::vector<int64_t> ms) {
  std::sort(ms.begin(), ms.end());
  f["resends"] = static_cast<double>(ms.size());
  // Both positions use integer division and stay below the size: of 4 sorted times the median is
  // element 2, the upper middle one, and of 100 the 95th percentile is element 95.
  f["resend_ms_median"] = ms.empty() ? -1 : static_cast<double>(ms[ms.size() / 2]);
  f["resend_ms_p95"] = ms.empty() ? -1 : static_cast<double>(ms[ms.size() * 95 / 100]);
}

void append_recoveries(const receiver_report& r, std::vector<int64_t>& ms) {
  ms.insert(ms.end(), r.recovery_ms.begin(), r.recovery_ms.end());
}

process_usage usage_of(const load_options& o) {
  return o.server_pid > 0 ? process_usage::of(o.server_pid) : process_usage{};
}

void run_for(session_fleet& fleet, double seconds) {
  const int64_t end = session_fleet::now_ms() + static_cast<int64_t>(seconds * 1000);
  while (session_fleet::now_ms() < end) fleet.step(5);
}

// Steps until every session has opened or finished; the number that opened.
int wait_opened(session_fleet& fleet) {
  const int64_t end = session_fleet::now_ms() + kOpenTimeoutMs;
  for (;;) {
    int waiting = 0, opened = 0;
    for (const auto& m : fleet.members()) {
      const receiver_report& r = m->session.report();
      // Opened is tested first, so a session that opened and has since finished still counts. One
      // that finished without opening is no longer waited for.
      if (r.opened)
        ++opened;
      else if (!r.finished())
        ++waiting;
    }
    if (waiting == 0 || session_fleet::now_ms() >= end) return opened;
    fleet.step(5);
  }
}

// Sessions that ended on their own before the run ended them.
int count_failed(const session_fleet& fleet) {
  int failed = 0;
  for (const auto& m : fleet.members())
    if (m->session.finished()) ++failed;
  return failed;
}

// Numbers found missing that never arrived, over every session (read after abort_all).
double unrecovered(const session_fleet& fleet) {
  double lost = 0;
  for (const auto& m : fleet.members()) {
    const receiver_report& r = m->session.report();
    // A session with more recoveries than gaps counts as 0 instead of hiding another's losses: 3
    // gaps and 5 recoveries give 3 - 3.
    lost += static_cast<double>(r.gaps - std::min(r.gaps, r.recovered));
  }
  return lost;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One download on a thread and a fleet of its own: at the largest packet rate a download
// may have, one thread could not keep up with several of them.
struct download_outcome {
  uint64_t delivered = 0;
  uint64_t compared = 0;
  // Only a mismatch clears it. A download cut short keeps it, so the length must be checked as
  // well.
  bool equal = true;
  bool complete = false;
  double unrecovered = 0;
  std::vector<int64_t> recovery_ms;
};

// Thread body for load_runs::download: the options and the reference are shared and only read, and
// out belongs to this thread until it is joined.
void download_one(const load_options& o, int index, const std::vector<uint8_t>& reference,
                  download_outcome& out) {
  session_fleet fleet(o.server);
  fleet.add(settings_for(o, receiver_settings::mode::download, index),
            [&out, &reference](const uint8_t* data, size_t size) {
              if (reference.empty()) return;
              // The length test comes first and keeps std::equal inside the reference: with 1000
              // bytes expected and 900 compared, a block of 200 is a mismatch without being read.
              if (out.compared + size > reference.size() ||
                  !std::equal(data, data + size, reference.data() + out.compared))
                out.equal = false;
              out.compared += size;
            });
  const int64_t deadline = session_fleet::now_ms() + static_cast<int64_t>(o.seconds * 1000);
  const session_fleet::member& m = *fleet.members().front();
  while (!m.session.finished() && session_fleet::now_ms() < deadline) fleet.step(5);
  fleet.abort_all("time limit of the run");
  out.delivered = m.delivered;
  out.complete = m.session.report().status == receiver_status::complete;
  out.unrecovered = unrecovered(fleet);
  append_recoveries(m.session.report(), out.recovery_ms);
}

}  // namespace

figures load_runs::stream(const load_options& o) {
  figures f;
  const process_usage before_sessions = usage_of(o);
  session_fleet fleet(o.server);
  // Half the sessions first, then the rest: the memory the second half adds is what a
  // client costs, without the one-off allocations of the first.
  const int first_half = o.sessions / 2;
  for (int i = 0; i < first_half; ++i)
    fleet.add(settings_for(o, receiver_settings::mode::play, i));
  int opened = wait_opened(fleet);
  run_for(fleet, first_half > 0 ? o.warm_up_seconds : 0);
  const process_usage half = usage_of(o);
  for (int i = first_half; i < o.sessions; ++i)
    fleet.add(settings_for(o, receiver_settings::mode::play, i));
  f["sessions"] = o.sessions;
  opened = wait_opened(fleet);
  f["opened"] = opened;
  run_for(fleet, o.warm_up_seconds);

  // Matched by position with the members after the window, so no session may be added or removed
  // in between.
  std::vector<uint64_t> start_bytes, start_packets;
  for (const auto& m : fleet.members()) {
    start_bytes.push_back(m->delivered);
    start_packets.push_back(m->session.report().media_packets);
  }
  // The log count and the start of the system call counter come before the usage and clock
  // readings, which keeps the time they take out of the window.
  syscall_counter calls(o.server_pid);
  const log_lines log(o.log_folder);
  const int64_t lines_before = o.log_folder.empty() ? -1 : log.count();
  calls.begin();
  const process_usage start = usage_of(o);
  const int64_t start_ms = session_fleet::now_ms();
  run_for(fleet, o.seconds);
  const process_usage end = usage_of(o);
  // The measured length is used because the last step can overrun the seconds asked for.
  const double window = static_cast<double>(session_fleet::now_ms() - start_ms) / 1000.0;
  const double syscalls = calls.end();
  const int64_t lines_after = lines_before < 0 ? -1 : log.count();
  f["log_lines"] = lines_before < 0 || lines_after < 0 ? -1 : double(lines_after - lines_before);

  double delivered = 0, packets = 0, slowest = -1, fastest = 0;
  for (size_t i = 0; i < fleet.members().size(); ++i) {
    const session_fleet::member& m = *fleet.members()[i];
    const double bytes = static_cast<double>(m.delivered - start_bytes[i]);
    const double rate = bytes * 8 / window;
    delivered += bytes;
    packets += static_cast<double>(m.session.report().media_packets - start_packets[i]);
    slowest = slowest < 0 ? rate : std::min(slowest, rate);
    fastest = std::max(fastest, rate);
  }
  // Must precede abort_all, after which sessions the run itself ended could no longer be told
  // apart.
  f["failed"] = count_failed(fleet);
  fleet.abort_all("end of the run");
  f["window_s"] = window;
  f["server_cpu_s"] = end.cpu_seconds - start.cpu_seconds;
  f["delivered_bits"] = delivered * 8;
  // 8e-9 turns bytes into gigabits: 1.25e9 bytes are 10 gigabits, so 0.5 CPU seconds give 0.05.
  f["cpu_per_gbit"] = delivered > 0 ? f["server_cpu_s"] / (delivered * 8e-9) : 0;
  f["packets"] = packets;
  f["us_per_packet"] = packets > 0 ? f["server_cpu_s"] * 1e6 / packets : 0;
  f["syscalls"] = syscalls;
  f["syscalls_per_packet"] = syscalls >= 0 && packets > 0 ? syscalls / packets : -1;
  f["rate_min_bps"] = slowest;
  f["rate_max_bps"] = fastest;
  f["rate_mean_bps"] = o.sessions > 0 ? delivered * 8 / window / o.sessions : 0;
  f["unrecovered"] = unrecovered(fleet);
  std::vector<int64_t> recovery_ms;
  for (const auto& m : fleet.members()) append_recoveries(m->session.report(), recovery_ms);
  add_resend_figures(f, std::move(recovery_ms));
  f["rss_before_kb"] = static_cast<double>(before_sessions.rss_kb);
  f["rss_half_kb"] = static_cast<double>(half.rss_kb);
  f["rss_kb"] = static_cast<double>(end.rss_kb);
  // Converting to double before subtracting lets a shrinking server give a negative figure; the
  // unsigned counters would wrap.
  f["rss_per_session_kb"] =
      o.sessions > 0 ? (static_cast<double>(end.rss_kb) - before_sessions.rss_kb) / o.sessions
                     : 0;
  const int second_half = o.sessions - first_half;
  // With 40 sessions, 20000 kB at the half and 24000 kB at the end give 4000 / 20 = 200 kB each.
  f["rss_marginal_kb"] =
      first_half > 0 ? (static_cast<double>(end.rss_kb) - half.rss_kb) / second_half : -1;
  return f;
}

// Measures two windows of the same length, first with an empty fleet and then with paused
// sessions, and charges the sessions only with the difference in load.
figures load_runs::idle(const load_options& o) {
  figures f;
  const process_usage quiet_start = usage_of(o);
  const int64_t quiet_ms = session_fleet::now_ms();
  {
    // The server alone for the same window: its own timers and housekeeping.
    session_fleet nothing(o.server);
    run_for(nothing, o.seconds);
  }
  const process_usage quiet_end = usage_of(o);
  const double quiet_window = static_cast<double>(session_fleet::now_ms() - quiet_ms) / 1000.0;

  session_fleet fleet(o.server);
  for (int i = 0; i < o.sessions; ++i) {
    receiver_settings s = settings_for(o, receiver_settings::mode::play, i);
    playback_command pause;
    pause.what = playback_command::type::pause;
    pause.at_ms = 0;
    // Queued before add(), because add() starts the session at once.
    s.commands.push_back(pause);
    fleet.add(s);
  }
  f["sessions"] = o.sessions;
  f["opened"] = wait_opened(fleet);
  run_for(fleet, o.warm_up_seconds);
  const process_usage start = usage_of(o);
  const int64_t start_ms = session_fleet::now_ms();
  run_for(fleet, o.seconds);
  const process_usage end = usage_of(o);
  const double window = static_cast<double>(session_fleet::now_ms() - start_ms) / 1000.0;
  f["failed"] = count_failed(fleet);
  fleet.abort_all("end of the run");

  // CPU seconds per second of wall time, so windows of slightly different length compare: 0.3 over
  // 10 seconds is 0.03, or 3 percent of a core.
  const double quiet_load = (quiet_end.cpu_seconds - quiet_start.cpu_seconds) / quiet_window;
  const double load = (end.cpu_seconds - start.cpu_seconds) / window;
  f["server_core_pct_alone"] = 100 * quiet_load;
  f["server_core_pct"] = 100 * load;
  f["core_pct_per_session"] = o.sessions > 0 ? 100 * (load - quiet_load) / o.sessions : 0;
  f["rss_before_kb"] = static_cast<double>(quiet_end.rss_kb);
  f["rss_kb"] = static_cast<double>(end.rss_kb);
  f["rss_per_session_kb"] =
      o.sessions > 0 ? (static_cast<double>(end.rss_kb) - quiet_end.rss_kb) / o.sessions : 0;
  return f;
}

figures load_runs::download(const load_options& o) {
  figures f;
  const std::vector<uint8_t> reference =
      o.compare.empty() ? std::vector<uint8_t>() : read_file(o.compare);
  // Sized before the threads start and never resized, as each thread holds a reference to its
  // element.
  std::vector<download_outcome> outcomes(static_cast<size_t>(o.sessions));
  const process_usage start = usage_of(o);
  const int64_t start_ms = session_fleet::now_ms();
  std::vector<std::thread> threads;
  for (int i = 0; i < o.sessions; ++i)
    threads.emplace_back(download_one, std::cref(o), i, std::cref(reference),
                         std::ref(outcomes[static_cast<size_t>(i)]));
  for (std::thread& t : threads) t.join();
  const process_usage end = usage_of(o);
  const double seconds = static_cast<double>(session_fleet::now_ms() - start_ms) / 1000.0;
  double bytes = 0, complete = 0, identical = 0, lost = 0;
  std::vector<int64_t> recovery_ms;
  for (const download_outcome& d : outcomes) {
    bytes += static_cast<double>(d.delivered);
    complete += d.complete;
    // Both tests are needed: 900 matching bytes of 1000 are equal as far as they go but not
    // identical.
    identical += d.equal && d.compared == reference.size();
    lost += d.unrecovered;
    recovery_ms.insert(recovery_ms.end(), d.recovery_ms.begin(), d.recovery_ms.end());
  }
  add_resend_figures(f, std::move(recovery_ms));
  f["sessions"] = o.sessions;
  f["complete"] = complete;
  f["identical"] = reference.empty() ? -1 : identical;
  f["seconds"] = seconds;
  f["bytes"] = bytes;
  f["mb_per_s"] = bytes / seconds / 1e6;
  f["gbit_per_s"] = bytes * 8 / seconds / 1e9;
  f["server_cpu_s"] = end.cpu_seconds - start.cpu_seconds;
  f["cpu_per_gb"] = bytes > 0 ? f["server_cpu_s"] / (bytes * 1e-9) : 0;
  f["cpu_per_gbit"] = bytes > 0 ? f["server_cpu_s"] / (bytes * 8e-9) : 0;
  f["unrecovered"] = lost;
  return f;
}

figures load_runs::set_up(const load_options& o) {
  figures f;
  session_fleet fleet(o.server);
  // Never taken back, so a replacement session gets fresh identifiers. It moves on only when add()
  // succeeds.
  int next = 0;
  const process_usage start = usage_of(o);
  const int64_t start_ms = session_fleet::now_ms();
  const int64_t end_ms = start_ms + static_cast<int64_t>(o.seconds * 1000);
  double done = 0, refused = 0;
  std::vector<session_fleet::member*> ended;
  while (session_fleet::now_ms() < end_ms) {
    // Refills the fleet to the wanted number. A failed add() ends the refill until the next pass.
    while (static_cast<int>(fleet.members().size()) < o.sessions &&
           fleet.add(settings_for(o, receiver_settings::mode::download, next)))
      ++next;
    fleet.step(1);
    // Removal waits until the loop below is over, since remove() reorders and shrinks the list
    // being walked.
    ended.clear();
    for (const auto& m : fleet.members()) {
      const receiver_report& r = m->session.report();
      if (r.opened) {
        // Open: close it at once (abort sends the stop).
        m->session.abort(session_fleet::now_ms(), "set up and closed");
        ++done;
        ended.push_back(m.get());
      } else if (r.finished()) {
        ++refused;
        ended.push_back(m.get());
      }
    }
    for (session_fleet::member* m : ended) fleet.remove(m);
  }
  const double seconds = static_cast<double>(session_fleet::now_ms() - start_ms) / 1000.0;
  // Read before abort_all, so that closing the leftover sessions is not charged to the run. Those
  // count neither as done nor as refused.
  const process_usage end = usage_of(o);
  fleet.abort_all("end of the run");
  f["sessions_per_s"] = done / seconds;
  f["opened_and_closed"] = done;
  f["refused"] = refused;
  f["server_cpu_s"] = end.cpu_seconds - start.cpu_seconds;
  f["seconds"] = seconds;
  return f;
}

}  // namespace rk_tools
