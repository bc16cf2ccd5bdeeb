#include "vod/vod_distributor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "recording_distributor_handler.h"
#include "source_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_sink.h"
#include "support/log_capture.h"
#include "vod/file_vod_source.h"

namespace {

constexpr int payload = 1316;

// The distributor with its real pump threads and the real clock; tests wait for events.
class vod_distributor_test : public ::testing::Test {
 protected:
  ~vod_distributor_test() override { distributor.stop(); }

  std::shared_ptr<file_vod_source> source(int bit_rate = 20000000) {
    const std::string name = "m" + std::to_string(++m_files) + ".ts";
    return files.streaming(name, payload * 200, 2000, bit_rate);
  }
  std::shared_ptr<fake_sink> sink(const std::string& id) {
    return std::make_shared<fake_sink>(id);
  }

  source_files files;
  recording_distributor_handler handler;
  boost::asio::io_context io;
  vod_distributor distributor{&handler, nullptr, io};

 private:
  int m_files = 0;
};

TEST_F(vod_distributor_test, AddNeedsThreads) {
  log_capture log(3);
  EXPECT_FALSE(distributor.add(sink("c1"), source()));
  distributor.start(0);
  EXPECT_FALSE(distributor.add(sink("c2"), source()));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[E] vod_distributor::add - no threads; id=c1",
                                      "[E] vod_distributor::add - no threads; id=c2"}));
}

TEST_F(vod_distributor_test, ClientsGoToTheLeastLoadedThreadFirstOnATie) {
  distributor.start(3);
  // clang-format off
  const std::vector<std::vector<int>> loads = {
      {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}};
  // clang-format on
  std::vector<std::shared_ptr<fake_sink>> sinks;
  for (const auto& expected : loads) {
    sinks.push_back(sink("c" + std::to_string(sinks.size())));
    ASSERT_TRUE(distributor.add(sinks.back(), source(1000000)));
    ASSERT_TRUE(sinks.back()->wait_for_provider(true));  // its thread has taken it
    EXPECT_EQ(distributor.thread_loads(), expected);
  }
  // Two adds in a row go to different threads: the count rises as the add is queued.
  ASSERT_TRUE(distributor.remove(sinks[0]));
  ASSERT_TRUE(distributor.remove(sinks[1]));
  EXPECT_EQ(distributor.thread_loads(), (std::vector<int>{1, 1, 1}));
  ASSERT_TRUE(distributor.add(sink("x"), source(1000000)));
  ASSERT_TRUE(distributor.add(sink("y"), source(1000000)));
  EXPECT_EQ(distributor.thread_loads(), (std::vector<int>{2, 2, 1}));
}

TEST_F(vod_distributor_test, UnknownSinksAreWarnedAbout) {
  distributor.start(1);
  auto known = sink("known");
  ASSERT_TRUE(distributor.add(known, source()));
  const auto another = source();
  log_capture log(3);  // warnings: the pump thread's start line may come at any time
  EXPECT_FALSE(distributor.add(known, another));
  auto stranger = sink("stranger");
  EXPECT_FALSE(distributor.remove(stranger));
  EXPECT_FALSE(distributor.seek(stranger, 5));
  EXPECT_FALSE(distributor.seek_by_bytes(stranger, 5));
  EXPECT_FALSE(distributor.pause(stranger));
  EXPECT_FALSE(distributor.resume(stranger));
  EXPECT_FALSE(distributor.set_rate(stranger, 2, 0));
  distributor.set_flow_control_flag(stranger, 1);
  distributor.set_max_bitrate(stranger, another, 1);
  EXPECT_EQ(distributor.migrate_sink(stranger, another, 0, false),
            vod_distributor::migration_result::not_a_client);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[W] vod_distributor::add - sink already exists; id=known",
                             "[W] vod_distributor::remove(sink) - no such sink; id=stranger",
                             "[W] vod_distributor::seek - no such sink; id=stranger",
                             "[W] vod_distributor::seek_by_bytes - no such sink; id=stranger",
                             "[W] vod_distributor::pause - no such sink; id=stranger",
                             "[W] vod_distributor::resume - no such sink; id=stranger",
                             "[W] vod_distributor::set_rate - no such sink; id=stranger",
                             "[W] vod_distributor::set_flowcontrol - no such sink; id=stranger",
                             "[W] vod_distributor::set_max_bitrate() - no such sink; id=stranger",
                             "[W] vod_distributor::migrate_sink() - no such sink; id=stranger",
                         }));
}

TEST_F(vod_distributor_test, CommandsReachTheSourceOnItsThread) {
  distributor.start(2);
  auto client = sink("c1");
  ASSERT_TRUE(distributor.add(client, source()));
  ASSERT_TRUE(client->wait_for_packets(1));
  log_capture log(1);
  distributor.set_flow_control_flag(client, 3);
  EXPECT_TRUE(distributor.seek_by_bytes(client, payload * 100));
  EXPECT_TRUE(distributor.set_rate(client, 2.0f, -1));
  // The seek shows as packet 100 carrying the next seek counter and the flow value.
  EXPECT_TRUE(client->wait_until([](const std::vector<fake_sink::sent>& sent) {
    return std::any_of(sent.begin(), sent.end(), [](const fake_sink::sent& packet) {
      return packet.sequence == 100 && (packet.bytes[12] & 3) == 1 && packet.bytes[13] == 3 << 5;
    });
  }));
  EXPECT_TRUE(log.contains("[D] vod_distributor::set_flowcontrol - id=c1\tflow=3"));
  EXPECT_TRUE(log.contains("[D] vod_distributor::set_rate - id=c1\trate=2"));
  // The receiver renews its rate every second: only a change is written.
  EXPECT_TRUE(distributor.set_rate(client, 2.0f, -1));
  EXPECT_TRUE(distributor.set_rate(client, 1.0f, -1));
  EXPECT_EQ(log.count("[D] vod_distributor::set_rate - id=c1\trate=2"), 1u);
  EXPECT_EQ(log.count("[D] vod_distributor::set_rate - id=c1\trate=1"), 1u);
  EXPECT_TRUE(distributor.pause(client));
  EXPECT_TRUE(distributor.resume(client));
}

TEST_F(vod_distributor_test, RemovalDeletesTheLinkOnItsThread) {
  distributor.start(1);
  auto client = sink("c1");
  ASSERT_TRUE(distributor.add(client, source()));
  ASSERT_TRUE(client->wait_for_provider(true));
  ASSERT_TRUE(distributor.remove(client));
  EXPECT_TRUE(client->wait_for_provider(false));
  log_capture log(3);
  EXPECT_FALSE(distributor.pause(client));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[W] vod_distributor::pause - no such sink; id=c1"});
}

TEST_F(vod_distributor_test, StopLetsGoOfEveryClient) {
  distributor.start(2);
  std::vector<std::shared_ptr<fake_sink>> sinks;
  std::vector<std::shared_ptr<file_vod_source>> sources;
  for (int i = 0; i < 4; ++i) {
    sinks.push_back(sink("c" + std::to_string(i)));
    sources.push_back(source());
    ASSERT_TRUE(distributor.add(sinks.back(), sources.back()));
  }
  ASSERT_TRUE(distributor.remove(sinks[0]));  // a removal that may not have run yet
  distributor.stop();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sinks[i].use_count(), 1) << i;
    EXPECT_EQ(sources[i].use_count(), 1) << i;
    EXPECT_EQ(sinks[i]->provider(), nullptr) << i;
  }
  EXPECT_FALSE(distributor.add(sink("late"), source()));

  // A second start begins afresh in the same way.
  distributor.start(1);
  auto again = sink("again");
  ASSERT_TRUE(distributor.add(again, source()));
  distributor.start(1);
  EXPECT_EQ(again.use_count(), 1);
  EXPECT_FALSE(distributor.pause(again));
}

// The pump thread reports a cut-over under the server's lock while the test thread, holding
// that lock, drives the distributor: the lock order server -> distributor must hold. (The
// stand-in records the queued report at once; the server would take its lock there too, so
// it places migrations without its lock.)
TEST_F(vod_distributor_test, MigrationReportWaitsForTheServerWithoutBlockingIt) {
  distributor.start(1);
  auto client = sink("c1");
  auto target = source();
  ASSERT_TRUE(distributor.add(client, source()));
  ASSERT_TRUE(client->wait_for_packets(1));
  {
    std::lock_guard<std::mutex> server(handler.server_lock);
    ASSERT_EQ(distributor.migrate_sink(client, target, 0, true),
              vod_distributor::migration_result::queued);
    // The pump thread reports the cut-over and waits for this lock.
    ASSERT_TRUE(handler.wait_for_report_begun());
    EXPECT_TRUE(distributor.pause(client));
    EXPECT_TRUE(distributor.resume(client));
  }
  ASSERT_TRUE(handler.wait_for_migrations(1));
  EXPECT_EQ(handler.migrated()[0].second, target);
}

// A source that counts the calls of its pump thread and tells when it has been paused.
class counting_source : public file_vod_source {
 public:
  using file_vod_source::file_vod_source;
  int work(batch_buffer& scratch) override {
    ++calls;
    return file_vod_source::work(scratch);
  }
  bool pause() override {
    const bool result = file_vod_source::pause();
    paused.set_value();
    return result;
  }
  bool set_playrate(float rate) override {
    ++rates;
    return file_vod_source::set_playrate(rate);
  }
  std::atomic<int> calls{0};
  std::atomic<int> rates{0};  // set_playrate calls, renewals included
  std::promise<void> paused;
};

// With its only client paused, a pump thread sleeps until a command: it used to call the
// source every millisecond. Resumed, the client gets packets again.
TEST_F(vod_distributor_test, APausedClientsThreadSleepsUntilACommand) {
  distributor.start(1);
  auto source = std::make_shared<counting_source>(
      files.indexed_file("paused.ts", payload * 2000, 20000), nullptr);
  ASSERT_TRUE(source->init_progressive(0, 2000000, false, -1));
  auto client = sink("c1");
  ASSERT_TRUE(distributor.add(client, source));
  ASSERT_TRUE(client->wait_for_packets(1));
  auto paused = source->paused.get_future();
  ASSERT_TRUE(distributor.pause(client));
  ASSERT_EQ(paused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const int calls = source->calls.load();
  // Absence of activity shows only over time: 50 ms were 50 calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(source->calls.load(), calls + 1);

  const std::size_t before = client->sent_packets().size();
  ASSERT_TRUE(distributor.resume(client));
  EXPECT_TRUE(client->wait_for_packets(before + 1));
}

// A receiver renews its play rate every second. Queued as it came, each renewal woke the
// client's pump thread, paused or not, to hand the source the rate it already had; now only
// a new rate, or the first renewal that finds a new source after a migration, is queued.
// Commands run in order, so what the source has been handed is known once the pause it got
// after them has run.
TEST_F(vod_distributor_test, ARateReachesTheSourceOnlyWhenItIsNewToIt) {
  distributor.start(1);
  auto counting = [this](const std::string& name) {
    auto made =
        std::make_shared<counting_source>(files.indexed_file(name, payload * 200, 2000), nullptr);
    EXPECT_TRUE(made->init_progressive(0, 20000000, false, -1));
    return made;
  };
  auto first = counting("first.ts");
  auto second = counting("second.ts");
  auto client = sink("c1");
  ASSERT_TRUE(distributor.add(client, first));
  ASSERT_TRUE(client->wait_for_packets(1));
  for (int renewal = 0; renewal < 3; ++renewal) EXPECT_TRUE(distributor.set_rate(client, 1, 0));

  ASSERT_EQ(distributor.migrate_sink(client, second, 0, true),
            vod_distributor::migration_result::queued);
  ASSERT_TRUE(handler.wait_for_migrations(1));
  EXPECT_EQ(first->rates.load(), 1);
  for (int renewal = 0; renewal < 3; ++renewal) EXPECT_TRUE(distributor.set_rate(client, 1, 0));
  EXPECT_TRUE(distributor.set_rate(client, 2, 0));
  EXPECT_TRUE(distributor.set_rate(client, 2, 0));
  EXPECT_TRUE(distributor.set_rate(client, 1, 0));

  auto paused = second->paused.get_future();
  ASSERT_TRUE(distributor.pause(client));
  ASSERT_EQ(paused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first->rates.load(), 1);
  EXPECT_EQ(second->rates.load(), 3);  // 1 (new to it), 2, 1
  for (int renewal = 0; renewal < 3; ++renewal) EXPECT_TRUE(distributor.set_rate(client, 1, 0));
  const std::size_t before = client->sent_packets().size();
  ASSERT_TRUE(distributor.resume(client));
  ASSERT_TRUE(client->wait_for_packets(before + 1));
  EXPECT_EQ(second->rates.load(), 3);
}

// A stream paced at 200 kbit/s under a clock that stands still but for the test's steps:
// one step of 100 ms lets its first batch of 20 packets go, and its next batch falls due
// only about a second after the first. The pump thread sleeps meanwhile.
class resting_stream_test : public vod_distributor_test {
 protected:
  void SetUp() override {
    distributor.start(1);
    stream = std::make_shared<counting_source>(
        files.indexed_file("resting.ts", payload * 2000, 100000), nullptr);
    ASSERT_TRUE(stream->init_progressive(0, 200000, false, -1));
    ASSERT_TRUE(distributor.add(client, stream));
    // The source's pacing starts at its first work(), which may come after a step.
    for (int step = 0; step < 100 && !client->wait_for_packets(1, std::chrono::milliseconds(50));
         ++step) {
      clock.advance_ms(100);
    }
    ASSERT_TRUE(client->wait_for_packets(20));
  }
  void TearDown() override { distributor.stop(); }  // before the clock goes

  // Whether the source's work() ran at most once over 50 ms: the thread does not poll.
  bool thread_sleeps() const {
    const int calls = stream->calls.load();
    // Absence of activity shows only over time: 50 ms were 50 calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return stream->calls.load() <= calls + 1;
  }

  fake_clock clock;
  std::shared_ptr<counting_source> stream;
  std::shared_ptr<fake_sink> client = sink("c1");
};

// A retransmission request wakes the pump thread asleep until its source's next batch, and
// the number goes out in the pass it runs, with no new packet: a stream's re-sends waited for
// its next new packet (here a second away), with the thread passing every millisecond.
TEST_F(resting_stream_test, ARetransmissionRequestGoesOutInThePassItWakes) {
  const std::size_t sent = client->sent_packets().size();
  EXPECT_TRUE(thread_sleeps());
  client->retransmit(3);
  ASSERT_TRUE(client->wait_for_rereads(1, std::chrono::seconds(10)));
  const auto again = client->rereads();
  EXPECT_EQ(again[0].sequence, 3u);
  EXPECT_TRUE(again[0].found);
  EXPECT_EQ(client->sent_packets().size(), sent) << "no new packet fell due";
  EXPECT_TRUE(thread_sleeps()) << "nothing is left to send";
}

// A sink whose sends wait (for its rate window, the kernel's queue) wakes its thread at the
// time it names, not every millisecond, and once nothing waits the thread sleeps until the
// source's time again. A paused source's sink keeps nobody awake.
TEST_F(resting_stream_test, PendingSendsWakeTheThreadAtTheTimeTheSinkNames) {
  client->set_pending_ms(20);
  const int notices = client->notices();
  ASSERT_TRUE(client->wait_for_notices(notices + 3)) << "the thread comes back for them";
  // Against the time that really passed: on a loaded machine the 100 ms sleep lasts longer,
  // and the thread's 20 ms rests fit more often into it.
  const auto began = std::chrono::steady_clock::now();
  const int calls = stream->calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int calls_after = stream->calls.load();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
  EXPECT_LE(calls_after, calls + waited / 20 + 2) << "not every millisecond; " << waited << " ms";

  client->set_pending_ms(data_sink::kNothingPending);
  ASSERT_TRUE(client->wait_for_notices(client->notices() + 1, std::chrono::seconds(2)));
  EXPECT_TRUE(thread_sleeps());

  client->set_pending_ms(0);
  auto paused = stream->paused.get_future();
  ASSERT_TRUE(distributor.pause(client));
  ASSERT_EQ(paused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(thread_sleeps());
}

// A batch whose send is held up (the process stopped in it) leaves late, and the pass right
// after it sent the next batch right behind: the thread tells the source once the batch has
// left, and the pass after it sends nothing (a null packet) until the pace allows.
TEST_F(resting_stream_test, ABatchHeldUpInItsSendIsNotFollowedByASecondAtOnce) {
  // The null packets so far, once the next batch's send is held up. The hook owns what it
  // uses: the thread runs it until TearDown stops it.
  auto stalled = std::make_shared<std::promise<int>>();
  auto held_up = std::make_shared<std::atomic<bool>>(false);
  auto stall = stalled->get_future();
  client->during_end_batch([this, stalled, held_up] {
    if (client->sent_packets().size() < 40 || held_up->exchange(true)) return;
    clock.advance_ms(5000);
    stalled->set_value(client->notices());
  });
  // Steps of 100 ms until the next batch falls due; each wakes the thread asleep until then.
  for (int step = 0;
       step < 100 && stall.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
       ++step) {
    clock.advance_ms(100);
    client->retransmit(3);
  }
  ASSERT_EQ(stall.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(client->wait_for_notices(stall.get() + 1));
  EXPECT_EQ(client->sent_packets().size(), 40u);
}

// Many clients coming and going on two pump threads while other threads send commands,
// migrations and retransmissions; run under ThreadSanitizer.
TEST_F(vod_distributor_test, Stress) {
  distributor.start(2);
  constexpr int workers = 3;
  constexpr int rounds = 30;
  std::vector<std::filesystem::path> media;
  for (int i = 0; i < 4; ++i) {
    media.push_back(files.indexed_file("s" + std::to_string(i) + ".ts", payload * 100, 2000));
  }
  // Sources are made on the workers, as the server makes them on its I/O threads.
  auto fresh = [&](unsigned pick) {
    auto made = std::make_shared<file_vod_source>(media[pick % media.size()], nullptr);
    EXPECT_TRUE(made->init_progressive(0, 40000000, false, -1));
    return made;
  };
  std::vector<std::shared_ptr<fake_sink>> all_sinks(workers * rounds);

  auto worker = [&](int w) {
    std::mt19937 random(static_cast<unsigned>(w));
    for (int r = 0; r < rounds; ++r) {
      auto client =
          std::make_shared<fake_sink>("w" + std::to_string(w) + "r" + std::to_string(r));
      all_sinks[w * rounds + r] = client;
      ASSERT_TRUE(distributor.add(client, fresh(random())));
      for (int step = 0; step < 30; ++step) {
        switch (random() % 9) {
          case 0:
            distributor.seek(client, static_cast<float>(random() % 100));
            break;
          case 1:
            distributor.seek_by_bytes(client, random() % (payload * 100));
            break;
          case 2:
            distributor.pause(client);
            break;
          case 3:
            distributor.resume(client);
            break;
          case 4:
            distributor.set_rate(client, 1.0f + random() % 3, 0);
            break;
          case 5:
            distributor.set_flow_control_flag(client, random() % 8);
            break;
          case 6: {
            std::lock_guard<std::mutex> server(handler.server_lock);
            distributor.set_max_bitrate(client, fresh(random()), 0);
            break;
          }
          case 7:
            // Without the server's lock: it waits for the pump thread.
            distributor.migrate_sink(client, fresh(random()), random() % 200, random() % 2);
            break;
          default:
            client->retransmit(random() % 100);
            break;
        }
        std::this_thread::yield();
      }
      ASSERT_TRUE(distributor.remove(client));
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back(worker, w);
  for (auto& t : threads) t.join();
  distributor.stop();
  for (const auto& client : all_sinks) {
    ASSERT_NE(client, nullptr);
    // Held only here and by the handler's record of its migration reports.
    EXPECT_EQ(client.use_count(), 1 + handler.reports_about(client.get()));
    EXPECT_EQ(client->provider(), nullptr);
  }
  io.run();  // any failure reports posted meanwhile
}

}  // namespace
