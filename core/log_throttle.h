#ifndef RELAYKEEPER_CORE_LOG_THROTTLE_H
#define RELAYKEEPER_CORE_LOG_THROTTLE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "core/LogWriter.h"
#include "core/TimeUtils.h"

// Keeps a line that any sender can set off, one datagram at a time, from filling the log:
// the first such line is written, the ones in the minute after it are only counted, and
// when that minute is over one line says how many there were ("... 5 more in the last
// minute"); counting then goes on for another minute, so a flood that does not end adds
// one line a minute. A minute with none closes the window, and the next line is written
// again. Each call site has a throttle of its own (RK_LOG_LIMITED makes it), or lines of
// several sites share one the caller holds (RK_LOG_THROTTLED).
//
// The count of a minute is written by close_windows, which the log's housekeeping thread
// (log_flusher) runs once a second, or else by the next line of the same site.
//
// Owner: static storage at the call site (tests may build their own). Threads: any;
// admit takes no lock. The registry lock is taken by construction, destruction,
// close_windows and reset_all, and held while a count is written: it comes before the
// logging lock.
class log_throttle {
 public:
  static constexpr uint32_t kWindowMs = 60000;

  // `what` is the constant start of the site's lines; the count's line repeats it (without
  // a trailing " - ", "= " and the like).
  explicit log_throttle(std::string what);
  virtual ~log_throttle();

  log_throttle(const log_throttle&) = delete;
  log_throttle& operator=(const log_throttle&) = delete;

  const std::string& what() const { return m_what; }

  // true: write this line (of `level`, already admitted by the threshold); false: counted.
  // Times are Utils::TimeUtils::monotonicTickCount milliseconds.
  bool admit(int level) { return admit(level, Utils::TimeUtils::monotonicTickCount()); }
  bool admit(int level, uint32_t now);
  // Writes the count of a minute that has ended, if any.
  void close_window(uint32_t now);

  // Every throttle of the process.
  static void close_windows();
  // Forgets every window and count, so that the next line of every site is written (tests).
  static void reset_all();

 private:
  void report(uint32_t more) const;
  static uint32_t stamp(uint32_t now) { return now == 0 ? 1 : now; }

  const std::string m_what;
  const std::string m_label;          // m_what without a trailing "= " or " - ", for the count
  std::atomic<uint32_t> m_opened{0};  // when the window opened; 0: no window
  std::atomic<uint32_t> m_suppressed{0};  // lines counted in the window
  std::atomic<int> m_level{0};            // of the last line written

  log_throttle* m_next = nullptr;  // the registry's list; under its lock
  log_throttle* m_prev = nullptr;
};

// RK_LOG_LIMITED(3, "acceptors_interface::on_udp_acceptor_message - protocol id error")
//     << " 0x" << std::hex << id << std::endl;
// writes the start given here and then the rest, at most once a minute for this site.
#define RK_LOG_LIMITED(level, start)                       \
  if (static log_throttle rk_throttle_{start};             \
      !log_enabled(level) || !rk_throttle_.admit(level)) { \
  } else                                                   \
    LogWriter(level).stream() << rk_throttle_.what()

// The same for a line whose start varies: the caller writes the whole line, and `label`
// names it in the count.
#define RK_LOG_LIMITED_AS(level, label)                    \
  if (static log_throttle rk_throttle_{label};             \
      !log_enabled(level) || !rk_throttle_.admit(level)) { \
  } else                                                   \
    LogWriter(level).stream()

// The same with a throttle the caller holds, for a line whose site is chosen at run time
// (a record names it): the caller writes the whole line.
#define RK_LOG_THROTTLED(level, throttle)                \
  if (!log_enabled(level) || !(throttle).admit(level)) { \
  } else                                                 \
    LogWriter(level).stream()

#endif
