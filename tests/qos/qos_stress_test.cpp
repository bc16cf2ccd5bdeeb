// Stress tests for the senders under ThreadSanitizer: the sink calls most operations under
// its own lock, but start (its source_ready), query_qos (the server's pages and monitor) and
// set_old_data_provider (the distributor's client object) come from other threads without it.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Ticks.h"
#include "qos/ProgressiveQoSSend.h"
#include "qos/QoSSend.h"
#include "support/qos_test_support.h"

namespace {

constexpr int kRounds = 20000;

// A sink that sends nothing: it takes the buffers over and lets them go at once.
class releasing_sink : public QoSSendHandler {
 public:
  bool qos_packet_ready(CBuffer* head, CBuffer* payload, bool) override {
    head->release();
    if (payload) payload->release();
    sent.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  CBuffer* get_qos_buffer() override { return nullptr; }
  std::atomic<unsigned> sent{0};
};

// Runs `work` on its own thread until `done` is set; all threads begin together.
class crowd {
 public:
  void add(std::function<void()> work) {
    m_threads.emplace_back([this, work] {
      m_go.wait();
      while (!done.load(std::memory_order_acquire)) work();
    });
  }
  void add_bounded(std::function<void()> rounds) {
    m_threads.emplace_back([this, rounds] {
      m_go.wait();
      rounds();
    });
  }
  void run_until(std::function<void()> main_rounds) {
    m_start.set_value();
    main_rounds();
    done.store(true, std::memory_order_release);
    for (std::thread& t : m_threads) t.join();
  }

  std::atomic<bool> done{false};

 private:
  std::promise<void> m_start;
  std::shared_future<void> m_go = m_start.get_future().share();
  std::vector<std::thread> m_threads;
};

// The server's pages reading the settings, and the sink's source_ready starting the sender
// again with another packet rate each time, so that its store is replaced.
void add_callers_without_the_sink_lock(crowd& threads, QoSSendInterface& sender) {
  threads.add([&sender] {
    QoSSettings s;
    sender.query_qos(s);
  });
  threads.add([&sender, rate = static_cast<unsigned short>(100)]() mutable {
    rate = rate == 100 ? 200 : 100;
    sender.start(rate);
  });
}

QoSSettings settings(uint32_t latency, uint32_t rtt) {
  QoSSettings s;
  s.max_latency = latency;
  s.rtt = rtt;
  return s;
}

TEST(ProgressiveSenderStress, RequestsRacingStartQueriesAndProviderChanges) {
  boost::asio::io_context io;
  releasing_sink sink;
  recording_provider provider;  // called under the sink's lock only
  std::mutex sink_lock;
  auto sender = std::make_shared<ProgressiveQoSSend>(io, &sink);
  sender->SetSSRC(7);
  sender->configure_qos(settings(8000, 80));
  sender->set_old_data_provider(&provider);
  sender->start(100);

  crowd threads;
  add_callers_without_the_sink_lock(threads, *sender);
  threads.add([&] {  // the distributor's client object coming and going
    sender->set_old_data_provider(nullptr);
    sender->set_old_data_provider(&provider);
  });
  auto io_thread = [&] {
    for (uint32_t i = 0; i < kRounds; ++i) {
      auto request = datagram(arq_request({i, i + 1, i + 2}));
      std::lock_guard<std::mutex> lock(sink_lock);
      sender->queueBuffer(request.get());
      EXPECT_EQ(request->refcount, 0);
      NetSendStats net;
      ArqSendStats arq;
      sender->GetNetStats(&net);
      sender->GetArqStats(&arq, nullptr);
      if (i % 16 == 0) {
        QoSSettings s;
        sender->query_qos(s);
        s.rtt = i;
        sender->update_qos(s);
      }
    }
  };
  threads.add_bounded(io_thread);
  threads.run_until(io_thread);

  std::lock_guard<std::mutex> lock(sink_lock);
  EXPECT_LE(provider.asked.size(), 2u * 3 * kRounds);
  sender->stop();
}

TEST(RegularSenderStress, PacketsAndRequestsRacingStartAndQueries) {
  boost::asio::io_context io;
  releasing_sink sink;
  std::mutex sink_lock;
  Ticks ticks(90000);
  auto sender = std::make_shared<QoSSend>(io, &sink);
  sender->SetSSRC(7);
  sender->configure_qos(settings(100, 20));
  sender->start(100);

  std::vector<std::unique_ptr<CBuffer>> packets;
  for (int i = 0; i < 64; ++i) packets.push_back(packet(112));
  std::atomic<uint32_t> last_sequence{0};

  crowd threads;
  add_callers_without_the_sink_lock(threads, *sender);
  threads.add([&] {  // the receiver's requests for what went out lately
    const uint32_t s = last_sequence.load(std::memory_order_relaxed);
    auto request = datagram(arq_request({s - 2, s - 1, s}, 2));
    std::lock_guard<std::mutex> lock(sink_lock);
    sender->queueBuffer(request.get());
    ArqSendStats arq;
    sender->GetArqStats(&arq, nullptr);
  });
  threads.run_until([&] {  // the distributor's sends
    for (uint32_t seq = 0; seq < kRounds; ++seq) {
      std::lock_guard<std::mutex> lock(sink_lock);
      sender->FastPut(packets[seq % packets.size()].get(), seq, seq * 3000,
                      ticks.GetLocal32LCount(), seq % 2 == 0);
      last_sequence.store(seq, std::memory_order_relaxed);
      NetSendStats net;
      sender->GetNetStats(&net);
    }
  });

  {
    std::lock_guard<std::mutex> lock(sink_lock);
    sender->stop();
  }
  for (const auto& p : packets) EXPECT_EQ(p->refcount, 1) << "every other holder let go";
  EXPECT_GE(sink.sent.load(), static_cast<unsigned>(kRounds));
}

// Busy for a while without giving the core away: a delay finer than the scheduler's.
void busy_wait(int spins) {
  for (volatile int i = spins; i > 0; i = i - 1) {
  }
}

void wait_for(const std::atomic<int>& flag, int value) {
  while (flag.load(std::memory_order_acquire) != value) std::this_thread::yield();
}

// The sink's settings update (under its lock) racing source_ready's start (without it),
// round by round: whichever store stands when both are done must keep packets for the
// window that the update gave, not the one before it.
TEST(RegularSenderStress, SettingsUpdateRacingStartReachesTheStoreThatStands) {
  constexpr int kUpdateRounds = 6000;
  constexpr uint32_t kLongMs = 10000;
  constexpr uint32_t kShortMs = 1;
  constexpr uint32_t kProbeAgeMs = 50;  // past the short window, far within the long one
  boost::asio::io_context io;
  releasing_sink sink;
  Ticks ticks(90000);
  auto sender = std::make_shared<QoSSend>(io, &sink);
  sender->configure_qos(settings(kShortMs, 0));
  sender->start(2);
  auto probe = packet(112);

  std::atomic<int> go{0};
  std::atomic<int> started{0};
  std::thread source_ready([&] {
    for (int round = 1; round <= kUpdateRounds; ++round) {
      wait_for(go, round);
      sender->start(round % 2 ? 1 : 2);  // another rate each round: a new store
      started.store(round, std::memory_order_release);
    }
  });

  int lost_updates = 0;
  for (int round = 1; round <= kUpdateRounds; ++round) {
    const bool long_window = round % 2 == 1;
    go.store(round, std::memory_order_release);
    // A delay that sweeps over the rounds, so that the update meets start at every stage.
    busy_wait(round % 1000);
    sender->update_qos(settings(long_window ? kLongMs : kShortMs, 0));
    wait_for(started, round);

    const uint16_t seq = static_cast<uint16_t>(round);
    const unsigned before = sink.sent.load();
    sender->FastPut(probe.get(), seq, 0, ticks.GetLocal32LCount() - kProbeAgeMs * 90, false);
    const auto request = datagram(arq_request({seq}, 2));
    sender->queueBuffer(request.get());
    const bool resent = sink.sent.load() - before == 2;
    if (resent != long_window) ++lost_updates;
  }
  source_ready.join();
  EXPECT_EQ(lost_updates, 0) << "rounds whose store kept the window from before the update";
  sender->stop();
  EXPECT_EQ(probe->refcount, 1);
}

}  // namespace
