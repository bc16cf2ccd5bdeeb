#ifndef RELAYKEEPER_TESTS_SUPPORT_FAKE_VOD_PUMP_H
#define RELAYKEEPER_TESTS_SUPPORT_FAKE_VOD_PUMP_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/CBuffer.h"
#include "core/Ticks.h"
#include "core/byte_order.h"
#include "qos/old_data_provider.h"
#include "session/data_sink.h"

// Stands in for the distributor thread and the file source of one client: a thread that
// offers numbered packets to the sink's send_data, offers a refused packet again until it
// goes, and afterwards keeps calling send_data with no packet so that late packets still
// leave. It is the sink's late-data provider, as the distributor's client object is, and
// stamps the flow-control value it was given into byte 13 of every packet it builds.
//
// A packet is `header_room` bytes (the sink writes bytes 0-11; byte 12 carries 0x08, and
// 0x04 from the last packet on; byte 13 the flow value in bits 5-7) followed by `payload`
// bytes that all hold the low byte of the packet's number. A late read of a number past the
// last packet answers, like the file source, with a header-only end-of-file packet.
//
//   fake_vod_pump pump(sink, 200);
//   pump.start();                 // registers as provider, starts the thread
//   pump.wait_sent(200, 5s);
//   pump.stop();                  // joins, unregisters
//
// Threads: its own (the offers; late reads come on it too, from within send_data); the
// counters and the flow value are atomic, so any thread may read or set them.
class fake_vod_pump : public old_data_provider {
 public:
  static constexpr uint32_t kHeaderRoom = 14;

  fake_vod_pump(std::shared_ptr<data_sink> sink, uint32_t packets, uint32_t payload = 200)
      : m_sink(std::move(sink)),
        m_packets(packets),
        m_payload(payload),
        m_clock(std::make_shared<Ticks>(90000)),
        m_send(kHeaderRoom + payload),
        m_late(kHeaderRoom + payload) {}
  ~fake_vod_pump() { stop(); }

  fake_vod_pump(const fake_vod_pump&) = delete;
  fake_vod_pump& operator=(const fake_vod_pump&) = delete;

  void start() {
    m_sink->set_old_data_provider(this);
    m_running = true;
    m_thread = std::thread([this] { run(); });
  }

  void stop() {
    if (!m_running.exchange(false)) return;
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_sink->set_old_data_provider(nullptr);
  }

  // What the server passes on from the sink's on_vod_sink_flowcontrol.
  void set_flow(int sequence) { m_flow = static_cast<uint8_t>(sequence & 7); }

  CBuffer* give_late_data(unsigned long sequence) override {
    ++late_reads;
    if (sequence >= m_packets) {
      fill(m_late, static_cast<uint32_t>(sequence), 0);
      ++end_of_file_reads;
    } else {
      fill(m_late, static_cast<uint32_t>(sequence), m_payload);
    }
    return &m_late;
  }

  // Waits until `n` packets were accepted; false when the timeout passes first.
  bool wait_sent(uint32_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_progress.wait_for(lock, timeout, [&] { return accepted.load() >= n; });
  }

  // The payload byte of packet `sequence`, for receivers that check what they got.
  static uint8_t payload_byte(uint32_t sequence) { return static_cast<uint8_t>(sequence); }

  std::atomic<uint32_t> accepted{0};
  std::atomic<uint32_t> refused{0};
  std::atomic<uint32_t> late_reads{0};
  std::atomic<uint32_t> end_of_file_reads{0};

 private:
  void fill(CBuffer& b, uint32_t sequence, uint32_t payload) {
    std::memset(b.data, 0, kHeaderRoom);
    b.data[12] = 0x08 | (sequence + 1 >= m_packets ? 0x04 : 0);
    b.data[13] = static_cast<uint8_t>(m_flow.load() << 5);
    std::memset(b.data + kHeaderRoom, payload_byte(sequence), payload);
    b.length = kHeaderRoom + payload;
  }

  void run() {
    uint32_t next = 0;
    bool built = false;
    while (m_running) {
      bool went;
      if (next < m_packets) {
        if (!built) fill(m_send, next, m_payload);
        built = true;
        went = m_sink->send_data(&m_send, next, m_clock, true, false);
        if (went) {
          ++next;
          built = false;
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++accepted;
          }
          m_progress.notify_all();
        } else {
          ++refused;
        }
      } else {
        m_sink->send_data(nullptr, 0, m_clock, true, false);
        went = false;
      }
      if (!went) {
        // The source's pacing: try again a little later.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(1), [&] { return !m_running; });
      }
    }
  }

  const std::shared_ptr<data_sink> m_sink;
  const uint32_t m_packets;
  const uint32_t m_payload;
  const std::shared_ptr<Ticks> m_clock;
  CBuffer m_send;
  CBuffer m_late;
  std::atomic<uint8_t> m_flow{0};
  std::atomic<bool> m_running{false};
  std::mutex m_mutex;
  std::condition_variable m_progress;
  std::condition_variable m_wake;
  std::thread m_thread;
};

#endif
