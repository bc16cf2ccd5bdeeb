#include "core/LogWriter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/TimeUtils.h"
#include "core/log_escape.h"
#include "core/log_folder.h"

LogWriter::globals LogWriter::g_data;

namespace {

// A file is left for a new one once its position passes this many bytes.
constexpr off_t kMaxFileBytes = off_t(1) << 30;
// Lines below the error level reach the file at most this late.
constexpr uint32_t kFlushEveryMs = 1000;

const char kVersionLine[] = "Vorn ver. 1.3.0.3718\n";
const char kBannerDashes[] = "---------------------------------";
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Lines for a caller-supplied stream are serialised here: a std::ostream is not safe to
// write from several threads, and lines are otherwise written under the shared lock only.
std::mutex g_stream_mutex;

struct local_now {
  std::tm tm;
  long usec;
};

local_now take_local_now() {
  const int64_t us = Utils::TimeUtils::utcMicroseconds();
  local_now now;
  const std::time_t sec = static_cast<std::time_t>(us / 1000000);
  now.usec = static_cast<long>(us % 1000000);
  localtime_r(&sec, &now.tm);
  return now;
}

boost::gregorian::date date_of(const std::tm& tm) {
  return boost::gregorian::date(static_cast<unsigned short>(tm.tm_year + 1900),
                                static_cast<unsigned short>(tm.tm_mon + 1),
                                static_cast<unsigned short>(tm.tm_mday));
}

const char* level_tag(int level) {
  switch (level) {
    case 1:
      return "[D] ";
    case 2:
      return "[I] ";
    case 3:
      return "[W] ";
    case 4:
      return "[E] ";
    case 5:
      return "[F] ";
    default:
      return "[?] ";
  }
}

// The version line before the process's first line and the day banner before the first
// line of each local calendar day; tested and updated as one step so each is written once.
void write_day_header(std::ostream& out, const local_now& now) {
  LogWriter::globals& g = LogWriter::g_data;
  const boost::gregorian::date today = date_of(now.tm);
  std::lock_guard<std::mutex> hold(g.day_lock);
  const bool first = g.last_day.is_not_a_date_time();
  if (first) out << kVersionLine;
  if (!first && g.last_day.date() == today) return;

  char date[16];
  std::snprintf(date, sizeof date, "%04d-%s-%02d", now.tm.tm_year + 1900, kMonths[now.tm.tm_mon],
                now.tm.tm_mday);
  out << kBannerDashes << " new day: " << date << ' ' << kBannerDashes << '\n';
  g.last_day = boost::posix_time::ptime(
      today, boost::posix_time::time_duration(now.tm.tm_hour, now.tm.tm_min, now.tm.tm_sec) +
                 boost::posix_time::microseconds(now.usec));
}

// "[03:36:35.120000] ", or "[03:36:35] " on a whole second: the time cut to milliseconds.
void write_time_of_day(std::ostream& out, const local_now& now) {
  char text[32];
  const int ms = static_cast<int>(now.usec / 1000);
  if (ms != 0) {
    std::snprintf(text, sizeof text, "[%02d:%02d:%02d.%03d000] ", now.tm.tm_hour, now.tm.tm_min,
                  now.tm.tm_sec, ms);
  } else {
    std::snprintf(text, sizeof text, "[%02d:%02d:%02d] ", now.tm.tm_hour, now.tm.tm_min,
                  now.tm.tm_sec);
  }
  out << text;
}

void close_file(LogWriter::globals& g) {
  if (!g.file) return;
  std::fflush(g.file);
  std::fclose(g.file);
  g.file = nullptr;
}

// Begins a new log file in dir, then thins out the folder's earlier files. `replaces`, when
// set, is the file a writer found past the size limit: the new file is begun only while
// that file is still current, so writers that race past the limit together begin one file
// between them.
bool begin_log_file(int level, const std::filesystem::path& dir, FILE* replaces) {
  LogWriter::globals& g = LogWriter::g_data;
  std::string name;
  {
    std::unique_lock<std::shared_mutex> hold(g.lock);
    if (replaces && g.file != replaces) return true;
    FILE* file = log_folder::begin_file(dir, take_local_now().tm, name);
    if (!file) return false;
    g.callback = nullptr;
    g.stream = nullptr;
    close_file(g);
    g.level.store(level, std::memory_order_relaxed);
    g.file = file;
    g.dir = dir;
    g.last_flush_ms.store(0, std::memory_order_relaxed);
  }
  log_folder::remove_old(dir, name);
  return true;
}

void flush_file(FILE* file, uint32_t now) {
  std::fflush(file);
  LogWriter::g_data.last_flush_ms.store(now == 0 ? 1 : now, std::memory_order_relaxed);
}

// A line below the error level waits in the buffer for at most about a second: the first
// line a second after the last flush flushes, so a busy log costs one write call a second.
void flush_if_due(FILE* file, int level) {
  const uint32_t now = Utils::TimeUtils::monotonicTickCount();
  const uint32_t last = LogWriter::g_data.last_flush_ms.load(std::memory_order_relaxed);
  if (level >= 4 || last == 0 || now - last >= kFlushEveryMs) flush_file(file, now);
}

// The prefixes as they are, the caller's text escaped, and one newline at the end.
std::string finish_line(const std::string& text, std::size_t message_start) {
  message_start = std::min(message_start, text.size());
  std::size_t end = text.size();
  if (end > message_start && text[end - 1] == '\n') --end;
  std::string line = text.substr(0, message_start);
  line += escape_log_text(std::string_view(text).substr(message_start, end - message_start));
  line += '\n';
  return line;
}

}  // namespace

LogWriter::globals::globals() = default;

LogWriter::globals::~globals() {
  std::unique_lock<std::shared_mutex> hold(lock);
  close_file(*this);
}

LogWriter::LogWriter(int level) : m_level(level) {
  const local_now now = take_local_now();
  write_day_header(m_stream, now);
  if (g_data.show_pid.load(std::memory_order_relaxed)) m_stream << '[' << ::getpid() << "] ";
  if (g_data.show_tid.load(std::memory_order_relaxed)) {
    m_stream << '[' << static_cast<long>(::syscall(SYS_gettid)) << "] ";
  }
  if (g_data.show_time.load(std::memory_order_relaxed)) write_time_of_day(m_stream, now);
  if (g_data.show_level.load(std::memory_order_relaxed)) m_stream << level_tag(level);
  m_message_start = m_stream.tellp();
}

LogWriter::~LogWriter() {
  const std::string text = finish_line(m_stream.str(), static_cast<std::size_t>(m_message_start));
  std::shared_lock<std::shared_mutex> hold(g_data.lock);
  if (g_data.callback) {
    g_data.callback(text);
  } else if (g_data.file) {
    FILE* const file = g_data.file;
    std::fwrite(text.data(), 1, text.size(), file);
    flush_if_due(file, m_level);
    if (::ftello(file) > kMaxFileBytes) {
      const std::filesystem::path dir = g_data.dir;
      hold.unlock();
      begin_log_file(g_data.level.load(std::memory_order_relaxed), dir, file);
    }
  } else if (g_data.stream) {
    std::lock_guard<std::mutex> serial(g_stream_mutex);
    *g_data.stream << text;
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    flush_if_due(stdout, m_level);
  }
}

bool set_simple_logging(int level) {
  LogWriter::globals& g = LogWriter::g_data;
  std::unique_lock<std::shared_mutex> hold(g.lock);
  close_file(g);
  g.level.store(level, std::memory_order_relaxed);
  g.stream = nullptr;
  g.callback = nullptr;
  return true;
}

bool set_advanced_logging(int level, const std::filesystem::path& dir) {
  return begin_log_file(level, dir, nullptr);
}

bool set_no_logging() {
  LogWriter::globals& g = LogWriter::g_data;
  // Off at once for lines started from now on, and off again under the lock: a writer
  // beginning a new file may have taken the old threshold and stored it since.
  g.level.store(-1, std::memory_order_relaxed);
  std::unique_lock<std::shared_mutex> hold(g.lock);
  g.level.store(-1, std::memory_order_relaxed);
  close_file(g);
  return true;
}

void flush_log() {
  LogWriter::globals& g = LogWriter::g_data;
  std::shared_lock<std::shared_mutex> hold(g.lock);
  if (!g.callback && !g.stream) {
    flush_file(g.file ? g.file : stdout, Utils::TimeUtils::monotonicTickCount());
  }
}

void configure_logs(bool pid, bool thread_id, bool time) {
  LogWriter::globals& g = LogWriter::g_data;
  g.show_pid.store(pid, std::memory_order_relaxed);
  g.show_tid.store(thread_id, std::memory_order_relaxed);
  g.show_time.store(time, std::memory_order_relaxed);
}
