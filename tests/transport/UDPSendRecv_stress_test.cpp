// Channels under load from every side at once, for ThreadSanitizer and the address
// sanitizer: datagrams of every kind on several threads, senders, hand-driven ticks with a
// clock that runs fast, and a thread that stops and restarts the channels and drops a sink.
// At the end every buffer must be back in the pool exactly once.

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include "transport/RtpHeader.h"
#include "transport/UDPSendRecv.h"
#include "recording_network.h"
#include "support/poll_until.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kSsrc = 0x11223344;
constexpr unsigned kPoolSize = 512;

// Answers in the request's own buffer, stops its channel now and then from inside an
// event, and sends a new message from inside an answer's event.
class StressSink : public SendRecvHandler {
 public:
  explicit StressSink(std::shared_ptr<CBufferPool> pool) : m_pool(std::move(pool)) {}

  std::weak_ptr<UDPSendRecv> channel;
  std::atomic<uint32_t> messages{0}, replies{0}, other{0}, failed{0};

  void on_message(CBuffer* buf) override {
    ++other;
    buf->release();
  }
  CBuffer* on_qirx_message(CBuffer* buf) override {
    if (++messages % 64 == 0) {
      if (auto ch = channel.lock()) ch->stop();
    }
    buf->length = 14;
    return buf;
  }
  void on_qirx_reply(CBuffer* buf) override {
    buf->release();
    if (++replies % 16 != 0) return;
    auto ch = channel.lock();
    CBuffer* msg = m_pool->GetBuffer();
    if (ch && msg) {
      msg->length = 16;
      ch->send_qirx_message(msg, true, false, true, false);
    } else if (msg) {
      msg->release();
    }
  }
  void on_send_failed(CBuffer* buf, SR_SendError) override {
    ++failed;
    buf->release();
  }
  CBuffer* on_sendrecv_need_buffer() override { return nullptr; }

 private:
  std::shared_ptr<CBufferPool> m_pool;
};

bytes random_datagram(std::minstd_rand& rng) {
  const uint32_t seq = rng() % 64 + 1;
  switch (rng() % 8) {
    case 0:
      return wire_header(0x60, MSG_REQUEST_RESEND, seq % 8 + 1, kSsrc) + bytes(12);
    case 1:
      return wire_header(0x60, MSG_REPLY_RESEND, seq, kSsrc) + bytes(4);
    case 2:
      return wire_header(0x60, MSG_REPLY, seq, kSsrc);
    case 3:
      return wire_header(0x60, MSG_REQUEST, seq, kSsrc) + bytes(12);
    case 4:
      return wire_header(0x60, MSG_ONE_WAY, seq, kSsrc) + bytes(2);
    case 5:
      return wire_header(0x58, 7, seq, kSsrc) + bytes(8);
    case 6:
      return wire_header(0x60, MSG_REQUEST_RESEND, seq, 0x55667788) + bytes(12);
    default:
      return bytes(5, 0x80);
  }
}

}  // namespace

TEST(ChannelStress, DatagramsSendsTicksAndStopsOnManyThreads) {
  fake_clock clock;
  boost::asio::io_context io;
  auto pool = net_test::make_pool(kPoolSize);
  auto net = std::make_shared<RecordingNetwork>(io, pool, false);
  const udp_endpoint remote{boost::asio::ip::make_address_v4("10.1.2.3"), 5000};

  // Two sessions from the same endpoint: starting one replaces the other's registration.
  std::vector<std::shared_ptr<UDPSendRecv>> channels;
  std::vector<std::shared_ptr<StressSink>> sinks;
  for (int i = 0; i < 2; ++i) {
    channels.push_back(std::make_shared<UDPSendRecv>(io, net, remote, 0, true));
    sinks.push_back(std::make_shared<StressSink>(pool));
    sinks[i]->channel = channels[i];
    channels[i]->setSSRC(kSsrc);
    channels[i]->start(sinks[i]);
  }
  std::weak_ptr<StressSink> first_sink = sinks[0];

  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  for (int i = 0; i < 2; ++i) io_threads.emplace_back([&io] { io.run(); });

  std::atomic<bool> done{false};
  std::atomic<uint32_t> declined{0};
  std::atomic<int> restarts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand rng(t + 1);
      while (!done) {
        const bytes data = random_datagram(rng);
        CBuffer* buf = make_buffer(*pool, data);
        if (!buf) continue;
        if (!channels[rng() % 2]->handleReceive({}, static_cast<unsigned>(data.size()), buf,
                                                false)) {
          ++declined;  // stopped, or another SSRC: the acceptor's now
          buf->release();
        }
      }
    });
  }
  threads.emplace_back([&] {  // the sessions' own messages
    std::minstd_rand rng(11);
    while (!done) {
      auto& ch = channels[rng() % 2];
      if (CBuffer* buf = pool->GetBuffer()) {
        buf->length = 20;
        const uint32_t kind = rng() % 3;
        ch->send_qirx_message(buf, kind != 0, false, kind == 1, false);
      }
      CBuffer* head = pool->GetBuffer();
      CBuffer* payload = pool->GetBuffer();
      if (head) head->length = 12;
      if (payload) payload->length = 100;
      if (head) {
        ch->send_message(head, payload, false, false);
      } else if (payload) {
        payload->release();
      }
    }
  });
  threads.emplace_back([&] {  // ticks beside the timer's, on a clock that runs fast
    // Now and then past the keeping time at once: a stop lets go of what a channel kept,
    // and channels are stopped too often here for anything to grow old step by step.
    for (uint32_t step = 1; !done; ++step) {
      clock.advance_ms(step % 16 == 0 ? 3100 : 37);
      for (auto& ch : channels) ch->resendSends({});
    }
  });
  threads.emplace_back([&] {  // stops and restarts, answers given, a sink that goes away
    std::minstd_rand rng(17);
    for (int round = 0; !done; ++round) {
      const size_t i = rng() % 2;
      channels[i]->stop();
      std::this_thread::yield();
      channels[i]->start(i == 0 ? std::weak_ptr<SendRecvHandler>(first_sink)
                                : std::weak_ptr<SendRecvHandler>(sinks[1]));
      CBuffer* request = make_buffer(*pool, bytes(24));
      CBuffer* answer = make_buffer(*pool, bytes(14));
      if (request && answer) {
        RtpHeader(request).set_session(MSG_REQUEST_RESEND, rng() % 8 + 1, kSsrc);
        channels[i]->addReply(request, answer);
      }
      if (request) request->release();
      if (answer) answer->release();
      if (round == 200) sinks[0].reset();
      restarts = round;
    }
  });

  // Until every kind of event has happened at least once, the first sink gone among them:
  // on a loaded machine, or under a sanitizer, that takes a while longer.
  poll_until(60s, 10ms, [&] {
    return sinks[1]->messages > 0 && sinks[1]->replies > 0 && sinks[1]->other > 0 &&
           sinks[1]->failed > 0 && declined > 0 && net->count() > 0 && restarts > 200;
  });
  done = true;
  for (auto& t : threads) t.join();

  EXPECT_GT(sinks[1]->messages.load(), 0u);
  EXPECT_GT(sinks[1]->replies.load(), 0u);
  EXPECT_GT(sinks[1]->other.load(), 0u);
  EXPECT_GT(sinks[1]->failed.load(), 0u);
  EXPECT_GT(declined.load(), 0u);
  EXPECT_GT(net->count(), 0u);

  for (auto& ch : channels) ch->stop();
  work.reset();
  for (auto& t : io_threads) t.join();
  net->stop();
  channels.clear();
  io.restart();
  io.poll();  // the last cancelled ticks let go of the channels
  EXPECT_EQ(0u, net_test::buffers_in_use(*pool));
}
