#ifndef RELAYKEEPER_TESTS_SUPPORT_FAKE_SINK_H
#define RELAYKEEPER_TESTS_SUPPORT_FAKE_SINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CBuffer.h"
#include "qos/old_data_provider.h"
#include "session/data_sink.h"

// A sink that records what the distributor hands it instead of sending it. It answers
// send_data from a script (accepting once the script is empty) and, like the download
// sink, first re-reads the sequences queued with retransmit() through its old-data
// provider. Safe to use from the pump threads and the test thread at once.
class fake_sink : public data_sink {
 public:
  struct sent {
    uint32_t sequence;
    std::vector<uint8_t> bytes;  // the packet's valid bytes; empty for a null packet
    bool resume;
    bool accepted;
  };
  struct reread {
    uint32_t sequence;
    std::vector<uint8_t> bytes;
    bool found;
  };

  explicit fake_sink(const std::string& id)
      : data_sink(nullptr, node_guid(id), stream_guid(), session_guid()) {}

  int get_type() override { return 0; }

  bool send_data(CBuffer* packet, uint32_t sequence, std::shared_ptr<Ticks>, bool resume,
                 bool) override {
    std::unique_lock<std::mutex> hold(m_mutex);
    while (!m_retransmit.empty() && m_provider) {
      const uint32_t number = m_retransmit.front();
      m_retransmit.pop_front();
      const CBuffer* again = m_provider->give_late_data(number);
      m_rereads.push_back(
          {number, again ? copy(again) : std::vector<uint8_t>(), again != nullptr});
    }
    if (!packet) {
      ++m_notices;
      m_notice_resumes += resume ? 1 : 0;
      m_changed.notify_all();
      return true;
    }
    bool accept = true;
    if (!m_answers.empty()) {
      accept = m_answers.front();
      m_answers.pop_front();
    }
    m_sent.push_back({sequence, copy(packet), resume, accept});
    std::function<void(uint32_t)> hook = m_during_send;
    m_changed.notify_all();
    hold.unlock();
    if (hook) hook(sequence);
    return accept;
  }

  bool set_old_data_provider(old_data_provider* provider) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_provider = provider;
    m_changed.notify_all();
    return true;
  }

  // Scripted results of the next sends; then every send is accepted.
  void answer(std::initializer_list<bool> answers) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_answers.insert(m_answers.end(), answers);
  }
  // Re-read these on the next send, as a retransmission request would; the first of a run
  // wakes the pump thread, as the download sink's does.
  void retransmit(uint32_t sequence) {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      if (m_retransmit.empty()) wake = m_wake;
      m_retransmit.push_back(sequence);
    }
    if (wake) wake();
  }
  void set_wake(std::function<void()> wake) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_wake = std::move(wake);
  }
  // What the sink answers its pump thread about sends it holds (set_pending_ms).
  int64_t pending_send_ms() override { return m_pending_ms.load(); }
  void set_pending_ms(int32_t ms) { m_pending_ms = ms; }
  // Runs after each packet is recorded, outside the sink's lock, on the sending thread.
  void during_send(std::function<void(uint32_t)> hook) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_during_send = std::move(hook);
  }
  // Runs as each batch leaves (end_batch), outside the sink's lock, on the pump thread.
  void during_end_batch(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_during_end_batch = std::move(hook);
  }
  void end_batch() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      hook = m_during_end_batch;
    }
    if (hook) hook();
  }

  std::vector<sent> sent_packets() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sent;
  }
  std::vector<sent> accepted() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<sent> out;
    for (const sent& s : m_sent) {
      if (s.accepted) out.push_back(s);
    }
    return out;
  }
  std::vector<reread> rereads() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_rereads;
  }
  old_data_provider* provider() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_provider;
  }
  int notices() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_notices;
  }
  // Null packets that came with resume set.
  int notice_resumes() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_notice_resumes;
  }

  // Waits until `done` holds for the packets sent so far (checked after every send).
  bool wait_until(const std::function<bool(const std::vector<sent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, timeout, [&] { return done(m_sent); });
  }
  // Waits until the sink has an old-data provider (or, with false, has none).
  bool wait_for_provider(bool present,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, timeout, [&] { return (m_provider != nullptr) == present; });
  }
  // Waits until `count` numbers have been re-read.
  bool wait_for_rereads(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, timeout, [&] { return m_rereads.size() >= count; });
  }
  // Waits until `count` null packets (nothing new due) have come.
  bool wait_for_notices(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, timeout, [&] { return m_notices >= count; });
  }
  bool wait_for_packets(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return wait_until([count](const std::vector<sent>& all) { return all.size() >= count; },
                      timeout);
  }

 private:
  static std::vector<uint8_t> copy(const CBuffer* buffer) {
    return std::vector<uint8_t>(buffer->begin(), buffer->begin() + buffer->length);
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<sent> m_sent;
  std::vector<reread> m_rereads;
  std::deque<bool> m_answers;
  std::deque<uint32_t> m_retransmit;
  std::function<void(uint32_t)> m_during_send;
  std::function<void()> m_during_end_batch;
  std::function<void()> m_wake;
  std::atomic<int32_t> m_pending_ms{kNothingPending};
  old_data_provider* m_provider = nullptr;
  int m_notices = 0;
  int m_notice_resumes = 0;
};

#endif
