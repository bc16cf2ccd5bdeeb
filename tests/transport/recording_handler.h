/*
 * Stores what a channel reports to its user, so that a test can wait for it and compare it
 * afterwards. A callback that brings a buffer copies its bytes into a vector under m_mutex,
 * releases the buffer and then notifies m_changed, on which the wait methods sleep. The getters
 * return copies made under the same mutex, so a test may read while callbacks arrive on another
 * thread.
 */
#ifndef RELAYKEEPER_TESTS_TRANSPORT_RECORDING_HANDLER_H
#define RELAYKEEPER_TESTS_TRANSPORT_RECORDING_HANDLER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/CBuffer.h"
#include "transport/SendRecvHandler.h"
#include "recording_network.h"

// A channel's user that records every event with the bytes it got and releases the
// buffers. `answer` decides what on_qirx_message returns (null by default).
class RecordingHandler : public SendRecvHandler {
 public:
  // Gets the request's bytes; returns the answer, or null.
  std::function<CBuffer*(const bytes& request)> answer;

  void on_message(CBuffer* buf) override { record(m_other, buf); }

  CBuffer* on_qirx_message(CBuffer* buf) override {
    // Copied first because record() releases the buffer, after which its bytes must not be read.
    const bytes request = contents(buf);
    record(m_messages, buf);
    // Runs with no lock held, so an answer may itself call the getters, which take m_mutex.
    return answer ? answer(request) : nullptr;
  }

  void on_qirx_reply(CBuffer* buf) override { record(m_replies, buf); }

  void on_send_failed(CBuffer* buf, SR_SendError error) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_failed.emplace_back(contents(buf), error);
    }
    // Comes after contents(buf) has copied the bytes, and outside the lock.
    buf->release();
    m_changed.notify_all();
  }

  void on_recv_failed(SR_SendError error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recv_failed.push_back(error);
  }

  CBuffer* on_sendrecv_need_buffer() override { return nullptr; }

  std::vector<bytes> messages() const { return get(m_messages); }
  std::vector<bytes> replies() const { return get(m_replies); }
  std::vector<bytes> other() const { return get(m_other); }
  std::vector<std::pair<bytes, SR_SendError>> failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
  }
  std::vector<SR_SendError> recv_failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recv_failed;
  }

  bool wait_failed(size_t n, std::chrono::milliseconds timeout) const {
    return wait(m_failed, n, timeout);
  }
  bool wait_replies(size_t n, std::chrono::milliseconds timeout) const {
    return wait(m_replies, n, timeout);
  }
  bool wait_other(size_t n, std::chrono::milliseconds timeout) const {
    return wait(m_other, n, timeout);
  }

 private:
  template <class T>
  bool wait(const std::vector<T>& events, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs with m_mutex held, so reading the vector through the reference cannot
    // race with record(). Totals count from construction: after two replies, waiting for one more
    // takes n = 3. Returns at once if n is already reached, and false if the timeout passes first.
    return m_changed.wait_for(lock, timeout, [&] { return events.size() >= n; });
  }
  void record(std::vector<bytes>& to, CBuffer* buf) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      to.push_back(contents(buf));
    }
    buf->release();
    m_changed.notify_all();
  }
  std::vector<bytes> get(const std::vector<bytes>& from) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return from;
  }

  // Mutable so that the const getters and waits can lock it.
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<bytes> m_messages;
  std::vector<bytes> m_replies;
  std::vector<bytes> m_other;
  std::vector<std::pair<bytes, SR_SendError>> m_failed;
  std::vector<SR_SendError> m_recv_failed;
};

#endif
