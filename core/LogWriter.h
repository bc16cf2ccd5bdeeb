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
    std::shared_mutex lock;    // shared: writing a line; exclusive: the setters
    std::mutex day_lock;       // the version line and the day banner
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

// RK_LOG(4) << "CBufferPool::GetBuffer - out of buffers" << std::endl;
#define RK_LOG(level)          \
  if (!log_enabled(level)) {   \
  } else                       \
    LogWriter(level).stream()

#endif
