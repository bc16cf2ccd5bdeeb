// Races on one network sink, for ThreadSanitizer: the ends of a session meeting, and the
// server's readers meeting stop. Bounded in rounds, never in time.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sink_fixture.h"

namespace {

constexpr int kRounds = 200;

// Starts the callables together on threads of their own and joins them.
template <class... F>
void race(F... f) {
  std::atomic<int> ready{0};
  constexpr int n = sizeof...(F);
  auto gate = [&ready](auto body) {
    return [&ready, body] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      body();
    };
  };
  std::vector<std::thread> threads;
  (threads.emplace_back(gate(f)), ...);
  for (auto& t : threads) t.join();
}

// A timed-out check, an unanswered message and a receiver's V2_STOP at once: the handler
// hears of the end exactly once, and stops the sink on whichever thread told it.
TEST(NetworkSinkStress, OneFatalErrorWhateverEndsTheSession) {
  // Set only between rounds: the racing threads only read it.
  fake_clock clock(SinkTest::kStart);
  for (int i = 0; i < kRounds; ++i) {
    clock.set(SinkTest::kStart);
    sink_session r;
    clock.set(SinkTest::kStart + network_sink::kTimeoutUs + 1);
    auto unanswered = datagram(bytes_t(25, 0));
    auto stop = recording_channel::incoming(session_message(V2_STOP, {0}));

    race([&] { r.sink->check_connection_status(boost::system::error_code()); },
         [&] { r.sink->on_send_failed(unanswered.get(), SendRecvHandler::SR_NO_REPLY); },
         [&] { r.channel->deliver(stop.get()); });

    ASSERT_EQ(1, r.handler.fatal_errors.load()) << "round " << i;
    EXPECT_TRUE(r.sink->stopped());
    EXPECT_EQ(data_sink::kIdle, r.sink->state());
    EXPECT_NE(0, r.sink->stop_reason());
    EXPECT_EQ(0, unanswered->refcount.load());
    EXPECT_EQ(0, stop->refcount.load());
  }
}

// The server's pages read a session while it ends: no reader sees a sender or channel
// being let go under it.
TEST(NetworkSinkStress, ReadersMeetStop) {
  fake_clock clock(SinkTest::kStart);
  for (int i = 0; i < kRounds; ++i) {
    sink_session r;
    auto keep_alive = recording_channel::incoming(session_message(V2_KEEP_ALIVE, bytes_t(78, 1)));
    race(
        [&] {
          QoSSettings s;
          NetSendStats net;
          NetRecvStats recv;
          std::vector<uint16_t> histogram;
          unsigned latency;
          std::string address;
          unsigned short port;
          for (int k = 0; k < 20; ++k) {
            r.sink->get_qos_settings(s);
            r.sink->get_send_stats(&net, nullptr, nullptr, nullptr);
            r.sink->get_recv_stats(&recv, nullptr);
            r.sink->get_recovery_histogram(histogram, latency);
            r.sink->get_addr(address, port);
            r.sink->life_time();
          }
        },
        [&] {
          if (CBuffer* answer = r.channel->deliver(keep_alive.get())) answer->release();
        },
        [&] { r.sink->disconnect(V2_STOP_SERVER_STOPPING); }, [&] { r.sink->stop(); });
    EXPECT_TRUE(r.sink->stopped());
    EXPECT_EQ(0, keep_alive->refcount.load());
  }
}

}  // namespace
