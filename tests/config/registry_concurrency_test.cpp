// The registry read by many threads while one thread changes it, as the I/O threads read
// LIMITS and VOD for every request while the HTTP thread stores the configuration form.

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/limits_setting.h"
#include "config/multicast_channel_setting.h"
#include "config/settings.h"
#include "config/vod_setting.h"
#include "support/config_test_support.h"

namespace {

using config_test::config_file_test;
using config_test::registry_test;

// Changes per race. The last one written carries kChanges - 1, here 1999, which the first test
// checks at the end.
constexpr int kChanges = 2000;

// Gives all three fields one value, so a reader can spot a mixture of two writes: clients 5 with
// sources 6 can only come from a torn record.
limits_setting uniform_limits(unsigned value) {
  limits_setting record;
  record.clients = record.sources = record.vodbitrate = value;
  return record;
}

// Runs reader on each of readers threads until writer has returned; every thread starts on
// one signal so that they overlap.
template <class Writer, class Reader>
void race(int readers, Writer writer, Reader reader) {
  std::promise<void> start;
  std::shared_future<void> go = start.get_future().share();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < readers; ++i) {
    // The future is copied into each thread; the rest is captured by reference, which holds
    // because race joins all threads before its locals go away.
    threads.emplace_back([&, go] {
      go.wait();
      // Pairs with the release store below. If the writer finishes first, a reader may not run at
      // all, so callers cannot count on a minimum number of reads.
      while (!done.load(std::memory_order_acquire)) {
        reader();
        std::this_thread::yield();
      }
    });
  }
  std::thread writing([&, go] {
    go.wait();
    writer();
    done.store(true, std::memory_order_release);
  });
  start.set_value();
  writing.join();
  for (std::thread& t : threads) t.join();
}

TEST_F(registry_test, GiveNeverSeesAHalfWrittenRecord) {
  // Needed before the race: the built-in limits differ from each other and would be counted as
  // torn.
  settings::set(uniform_limits(0));
  std::atomic<int> torn{0};
  race(
      3,
      [] {
        for (int i = 0; i < kChanges; ++i) {
          settings::set(uniform_limits(i));
          vod_setting vod;
          vod.path = "/video/" + std::to_string(i);
          settings::set(vod);
        }
      },
      [&torn] {
        const limits_setting limits = settings::give<limits_setting>();
        if (limits.clients != limits.sources || limits.sources != limits.vodbitrate) ++torn;
        const std::string path = settings::give<vod_setting>().path.string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (path != "./vod" && path.rfind("/video/", 0) != 0)
          ++torn;  // ./vod until the first set
      });
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(settings::give<limits_setting>().clients, unsigned(kChanges - 1));
}

// Ids cycle through c0 to c6, so a copy holds at most seven entries, with no two equal. For c0, i
// = 7 and 14 store it and i = 21 asks for its removal with a different port.
TEST_F(registry_test, RepeatedSectionCopiesStayConsistent) {
  std::atomic<int> broken{0};
  race(
      2,
      [] {
        for (int i = 0; i < kChanges; ++i) {
          multicast_channel_setting channel;
          channel.id = stream_guid("c" + std::to_string(i % 7));
          channel.port = static_cast<std::uint16_t>(i);
          if (i % 3 == 0)
            settings::remove(channel);
          else
            settings::set(channel);
        }
      },
      [&broken] {
        const auto channels = settings::get_settings_vector<multicast_channel_setting>();
        for (auto it = channels.begin(); it != channels.end(); ++it)
          if (std::find(it + 1, channels.end(), *it) != channels.end()) ++broken;
        if (channels.size() > 7) ++broken;
      });
  EXPECT_EQ(broken.load(), 0);
}

TEST_F(registry_test, SubscribersMayBeAddedWhileChangesRun) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<std::atomic<int>> weak = calls;
  // Holds the counter weakly, so a handler that outlives the test does nothing. It also reads the
  // registry from inside a change, which could hang if handlers ran under a lock that give needs.
  const auto subscriber = [weak](const limits_setting&) {
    if (auto alive = weak.lock()) {
      settings::give<limits_setting>();
      ++*alive;
    }
  };
  int added = 0;
  race(
      1,
      [] {
        for (int i = 0; i < kChanges; ++i) settings::set(uniform_limits(i));
      },
      [&added, &subscriber] {
        if (added < 50) {
          settings::get_update_handlers<limits_setting>().push_back(subscriber);
          ++added;
        }
      });
  // Every subscriber added during the race is in the list and runs on the next change.
  const int before = calls->load();
  settings::set(uniform_limits(1));
  // Counts only the calls from the last change, as the number made during the race varies. Each
  // handler must have run once by the time set returns.
  EXPECT_EQ(calls->load() - before, added);
}

TEST_F(config_file_test, SavingWhileReadersReadAndTheFormChanges) {
  load("<LIMITS><CLIENTS>1</CLIENTS></LIMITS>");
  race(
      2,
      [this] {
        for (int i = 0; i < 50; ++i) {
          settings::set(uniform_limits(i));
          registry.dump_file();
        }
      },
      [] { settings::give<limits_setting>(); });
  // Without this, the 49 could come from memory instead of the saved file.
  config_test::clear_registry();
  registry.parse_file(config_file());
  EXPECT_EQ(settings::give<limits_setting>().clients, 49u);
}

}  // namespace
