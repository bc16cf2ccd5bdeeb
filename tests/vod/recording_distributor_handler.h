#ifndef RELAYKEEPER_TESTS_VOD_RECORDING_DISTRIBUTOR_HANDLER_H
#define RELAYKEEPER_TESTS_VOD_RECORDING_DISTRIBUTOR_HANDLER_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "vod/vod_distributor_handler.h"

// Stands for the server object: records the distributor's reports. A migration report
// takes `server_lock` as the server takes its own, so tests can hold that lock meanwhile;
// a queued migration is recorded at once, so a test may hold that lock across migrate_sink
// (the server may not: it places migrations without its lock).
class recording_distributor_handler : public vod_distributor_handler {
 public:
  using migration = std::pair<std::shared_ptr<data_sink>, std::shared_ptr<file_vod_source>>;

  void on_vod_failed(std::shared_ptr<file_vod_source> source) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failed.push_back(std::move(source));
    m_changed.notify_all();
  }

  void on_vod_migrated(std::shared_ptr<data_sink> sink,
                       std::shared_ptr<file_vod_source> source) override {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      ++m_reports_begun;
      m_changed.notify_all();
    }
    std::lock_guard<std::mutex> server(server_lock);
    std::lock_guard<std::mutex> hold(m_mutex);
    m_migrated.emplace_back(std::move(sink), std::move(source));
    m_changed.notify_all();
  }

  // Recorded at once, without server_lock (see the class comment).
  void on_vod_migration_queued(std::shared_ptr<data_sink> sink,
                               std::shared_ptr<file_vod_source> target) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_queued.emplace_back(std::move(sink), std::move(target));
    m_changed.notify_all();
  }

  std::vector<std::shared_ptr<file_vod_source>> failed() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_failed;
  }
  std::vector<migration> migrated() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_migrated;
  }
  std::vector<migration> queued() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_queued;
  }
  long reports_about(const data_sink* sink) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto about = [sink](const migration& m) { return m.first.get() == sink; };
    return std::count_if(m_migrated.begin(), m_migrated.end(), about) +
           std::count_if(m_queued.begin(), m_queued.end(), about);
  }
  // Waits until a migration report has begun (it may still wait for server_lock).
  bool wait_for_report_begun(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, timeout, [&] { return m_reports_begun > 0; });
  }
  bool wait_for_migrations(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, timeout, [&] { return m_migrated.size() >= count; });
  }

  std::mutex server_lock;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::shared_ptr<file_vod_source>> m_failed;
  std::vector<migration> m_migrated;
  std::vector<migration> m_queued;
  int m_reports_begun = 0;
};

#endif
