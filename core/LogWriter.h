#ifndef RELAYKEEPER_CORE_LOGWRITER_H
#define RELAYKEEPER_CORE_LOGWRITER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

// One log line. Build it only when log_enabled(level) says so (RK_LOG does both), stream the
// text in, end it with std::endl; the line is written when the writer is destroyed.
//
// Whatever the message holds, it stays one line: its control bytes and bytes that are not
// UTF-8 are escaped as it is written (see escape_log_text), and the line always ends with
// one newline. A line of level 4 or 5 reaches the file (or standard output) at once; the
// others with the first line a second after the last flush, or at the next pass of the
// log_flusher.
//
// Threads: any. Lock order: globals::lock (shared while a line is written) before the
// stdio lock of the file; day_lock on its own.
class LogWriter {
 public:
  // The process-wide logging state.
  struct globals {
    globals();
    ~globals();

    std::atomic<int> level{-1};
    std::function<void(const std::string&)> callback;
    std::ostream* stream = nullptr;
    FILE* file = nullptr;
    std::filesystem::path dir;
    boost::posix_time::ptime last_day;  // not-a-date-time until the first line
    std::atomic<bool> show_pid{false};
    std::atomic<bool> show_tid{false};
    std::atomic<bool> show_time{true};
    std::atomic<bool> show_level{true};
    std::shared_mutex lock;  // shared: writing a line; exclusive: the setters
    std::mutex day_lock;     // the version line and the day banner
    // When the file was last flushed (Utils::TimeUtils::monotonicTickCount); 0: not yet.
    std::atomic<uint32_t> last_flush_ms{0};
  };
  static globals g_data;

  explicit LogWriter(int level);
  virtual ~LogWriter();

  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  std::ostream& stream() { return m_stream; }

 private:
  int m_level;
  std::stringstream m_stream;
  std::streamoff m_message_start = 0;  // where the caller's text begins, after the prefixes
};

// A line of `level` is admitted when the threshold, taken as unsigned, is not above it:
// threshold -1 admits nothing, 0 admits everything.
inline bool log_enabled(int level) {
  return static_cast<uint32_t>(LogWriter::g_data.level.load(std::memory_order_relaxed)) <=
         static_cast<uint32_t>(level);
}

bool set_simple_logging(int level);
bool set_advanced_logging(int level, const std::filesystem::path& dir);
bool set_no_logging();
void configure_logs(bool pid, bool thread_id, bool time);
// Writes out what the buffer of the log file (or of standard output) holds.
void flush_log();

// RK_LOG(4) << "CBufferPool::GetBuffer - out of buffers" << std::endl;
#define RK_LOG(level)        \
  if (!log_enabled(level)) { \
  } else                     \
    LogWriter(level).stream()

#endif
