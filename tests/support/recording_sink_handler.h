#ifndef RELAYKEEPER_TESTS_SUPPORT_RECORDING_SINK_HANDLER_H
#define RELAYKEEPER_TESTS_SUPPORT_RECORDING_SINK_HANDLER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/data_sink.h"
#include "session/download_sink_handler.h"

// Stands in for the server object as a sink's handler: answers what the test set, records
// every event, and on a fatal error stops the sink at once on the calling thread, as the
// server does when it removes the client.
//
//   recording_sink_handler handler;
//   handler.pause_answer = true;
//   ... the sink gets V2_PAUSE ...
//   EXPECT_EQ(1, handler.pauses.load());
//   EXPECT_TRUE(handler.wait_fatal_errors(1, std::chrono::seconds(5)));
//
// Threads: any; answers are atomic, records are under a lock or atomic.
class recording_sink_handler : public download_sink_handler {
 public:
  struct migration {
    uint32_t value;
    std::string name;
    bool flag;
    int32_t value2;
    int32_t value3;
  };

  // Answers.
  std::atomic<bool> seek_answer{false};
  std::atomic<bool> pause_answer{false};
  std::atomic<bool> resume_answer{false};
  std::atomic<bool> migrate_answer{false};
  std::atomic<bool> setrate_answer{false};
  std::atomic<uint32_t> migrate_reply_value{0};  // what a migration answered true gave
  std::atomic<uint32_t> migrate_token{0};
  // Migrations are answered only at release_migrate_answers.
  std::atomic<bool> hold_migrate_answers{false};
  // false: migrations are not taken (no answer), as by a server with no room for them.
  std::atomic<bool> take_migrations{true};
  std::atomic<bool> stop_on_fatal{true};

  // Counts.
  std::atomic<int> pauses{0};
  std::atomic<int> resumes{0};
  std::atomic<int> fatal_errors{0};
  std::atomic<int> warnings{0};

  bool on_data_sink_seek(std::shared_ptr<data_sink>, float position) override {
    add(m_seeks, position);
    return seek_answer;
  }
  bool on_data_sink_seek_by_bytes(std::shared_ptr<data_sink>, int64_t position) override {
    add(m_byte_seeks, position);
    return seek_answer;
  }
  bool on_data_sink_pause(std::shared_ptr<data_sink>) override {
    ++pauses;
    return pause_answer;
  }
  bool on_data_sink_resume(std::shared_ptr<data_sink>) override {
    ++resumes;
    return resume_answer;
  }
  bool on_data_sink_migrate(std::shared_ptr<data_sink>, uint32_t value, const std::string& name,
                            bool flag, int32_t value2, int32_t value3,
                            data_sink_handler::migrate_answer answer) override {
    add(m_migrations, migration{value, name, flag, value2, value3});
    if (!take_migrations) return false;
    if (hold_migrate_answers) {
      std::lock_guard<std::mutex> lock(m_mutex);
      held_migrate_answers.push_back(std::move(answer));
      return true;
    }
    answer_migration(answer);
    return true;
  }
  // Gives the answers held back, as a handler that opened a file off the I/O pool does.
  void release_migrate_answers() {
    std::vector<data_sink_handler::migrate_answer> held;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      held.swap(held_migrate_answers);
    }
    for (const auto& answer : held) answer_migration(answer);
  }
  bool on_data_sink_setrate(std::shared_ptr<data_sink>, float rate, int32_t value) override {
    add(m_rates, std::make_pair(rate, value));
    return setrate_answer;
  }
  void on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) override {
    if (stop_on_fatal) sink->stop();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++fatal_errors;
    }
    m_changed.notify_all();
  }
  void on_network_sink_qos_updated(std::shared_ptr<network_sink>,
                                   const QoSSettings& settings) override {
    add(m_qos_updates, settings);
  }
  void on_network_sink_warning(std::shared_ptr<network_sink>, network_warnings) override {
    ++warnings;
  }
  void on_vod_sink_flowcontrol(std::shared_ptr<network_sink>, int sequence) override {
    add(m_flow_sequences, sequence);
  }

  std::vector<float> seeks() const { return copy(m_seeks); }
  std::vector<int64_t> byte_seeks() const { return copy(m_byte_seeks); }
  std::vector<migration> migrations() const { return copy(m_migrations); }
  std::vector<std::pair<float, int32_t>> rates() const { return copy(m_rates); }
  std::vector<QoSSettings> qos_updates() const { return copy(m_qos_updates); }
  std::vector<int> flow_sequences() const { return copy(m_flow_sequences); }

  // Waits until at least n fatal errors were reported; false when the timeout passes first.
  bool wait_fatal_errors(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return fatal_errors.load() >= n; });
  }

 private:
  void answer_migration(const data_sink_handler::migrate_answer& answer) {
    if (migrate_answer) {
      answer(true, migrate_reply_value, migrate_token);
    } else {
      answer(false, 0, 0);
    }
  }
  template <class T, class V>
  void add(std::vector<T>& list, V&& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    list.push_back(std::forward<V>(value));
  }
  template <class T>
  std::vector<T> copy(const std::vector<T>& list) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return list;
  }

  mutable std::mutex m_mutex;
  std::vector<data_sink_handler::migrate_answer> held_migrate_answers;
  std::condition_variable m_changed;
  std::vector<float> m_seeks;
  std::vector<int64_t> m_byte_seeks;
  std::vector<migration> m_migrations;
  std::vector<std::pair<float, int32_t>> m_rates;
  std::vector<QoSSettings> m_qos_updates;
  std::vector<int> m_flow_sequences;
};

#endif
