#ifndef RELAYKEEPER_TESTS_SUPPORT_LOG_CAPTURE_H
#define RELAYKEEPER_TESTS_SUPPORT_LOG_CAPTURE_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "core/log_throttle.h"

// Collects the log lines written while it lives, so a test can assert exact texts:
//
//   log_capture log;                       // threshold 0: every level
//   pool.GetBuffer();
//   EXPECT_TRUE(log.contains("[W] CBufferPool::GetBuffer - out of buffers"));
//
// It sets the threshold, turns the process id, thread id and time prefixes off and routes
// every line to itself; each line is kept as its level tag and message, without the
// trailing newline and without a version line or day banner that came before it. The
// destructor restores the threshold, the prefixes and the previous callback.
// Lines may arrive on any thread. set_simple_logging and set_advanced_logging clear the
// callback, so a test that calls them captures nothing afterwards. A throttled line
// (RK_LOG_LIMITED) is written once after the capture begins and after each clear(): the
// throttles forget the lines before.
class log_capture {
 public:
  explicit log_capture(int threshold = 0) {
    log_throttle::reset_all();
    LogWriter::globals& g = LogWriter::g_data;
    std::unique_lock<std::shared_mutex> hold(g.lock);
    m_saved_level = g.level.exchange(threshold);
    m_saved_pid = g.show_pid.exchange(false);
    m_saved_tid = g.show_tid.exchange(false);
    m_saved_time = g.show_time.exchange(false);
    m_saved_callback = std::move(g.callback);
    g.callback = [this](const std::string& text) { add(text); };
  }

  ~log_capture() {
    LogWriter::globals& g = LogWriter::g_data;
    std::unique_lock<std::shared_mutex> hold(g.lock);
    g.callback = std::move(m_saved_callback);
    g.level = m_saved_level;
    g.show_pid = m_saved_pid;
    g.show_tid = m_saved_tid;
    g.show_time = m_saved_time;
  }

  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  // The lines so far, oldest first, e.g. "[E] UDPNetwork::start - bind failed".
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lines;
  }

  // The texts exactly as the writer output them, headers and newlines included.
  std::vector<std::string> raw() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_raw;
  }

  bool contains(const std::string& line) const { return count(line) > 0; }

  std::size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
  }

  std::size_t count_starting_with(const std::string& prefix) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
          return line.compare(0, prefix.size(), prefix) == 0;
        }));
  }

  // Waits until `done` holds for the lines so far; false when the timeout passes first.
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, timeout, [&] { return done(m_lines); });
  }

  bool wait_for(const std::string& line, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&](const std::vector<std::string>& lines) {
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        timeout);
  }

  // Forgets the lines so far, and the throttles theirs.
  void clear() {
    log_throttle::reset_all();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.clear();
    m_raw.clear();
  }

 private:
  static bool is_header(const std::string& text, std::size_t begin, std::size_t end) {
    static const std::string version = "Vorn ver. ";
    static const std::string banner = "--------------------------------- new day: ";
    return text.compare(begin, version.size(), version) == 0 ||
           (end - begin > banner.size() && text.compare(begin, banner.size(), banner) == 0);
  }

  void add(const std::string& text) {
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos &&
                          end + 1 < text.size() && is_header(text, begin, end);) {
      begin = end + 1;
    }
    std::string line = text.substr(begin);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_raw.push_back(text);
      m_lines.push_back(std::move(line));
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  std::vector<std::string> m_raw;

  int m_saved_level;
  bool m_saved_pid;
  bool m_saved_tid;
  bool m_saved_time;
  std::function<void(const std::string&)> m_saved_callback;
};

#endif
