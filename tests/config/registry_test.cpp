// The registry: which entry a record replaces, list order, and when subscribers run.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/limits_setting.h"
#include "config/localts_client_setting.h"
#include "config/multicast_channel_setting.h"
#include "config/settings.h"
#include "config/vod_setting.h"
#include "support/config_test_support.h"

namespace {

using config_test::registry_test;
using changes = std::vector<std::string>;

// Records every change of T as "add:<label>", "update:<label>" or "remove:<label>". The
// subscribers stay registered after the test but do nothing once the log is gone.
template <class T>
std::shared_ptr<changes> record_changes(std::string (*label)(const T&)) {
  auto log = std::make_shared<changes>();
  // The handlers capture only this weak pointer, so the pointer returned to the test is the log's
  // one owner. Capturing the log itself would keep it alive inside the handlers, and later tests'
  // changes would still be appended to it.
  std::weak_ptr<changes> weak = log;
  // A factory: each call returns a handler with its own kind bound in. Kind is kept as a bare
  // pointer, which holds because the callers pass string literals.
  const auto subscriber = [weak, label](const char* kind) {
    return [weak, label, kind](const T& record) {
      if (auto alive = weak.lock()) alive->push_back(std::string(kind) + ":" + label(record));
    };
  };
  settings::get_add_handlers<T>().push_back(subscriber("add"));
  settings::get_update_handlers<T>().push_back(subscriber("update"));
  settings::get_remove_handlers<T>().push_back(subscriber("remove"));
  return log;
}

std::string clients_label(const limits_setting& limits) { return std::to_string(limits.clients); }
std::string channel_label(const multicast_channel_setting& channel) {
  return channel.id.to_string() + "/" + channel.host;
}
std::string client_label(const localts_client_setting& client) {
  return client.id.to_string() + "/" + client.channel_id.to_string() + "/" + client.host;
}

limits_setting limits(unsigned clients) {
  limits_setting record;
  record.clients = clients;
  return record;
}

multicast_channel_setting channel(const std::string& id, const std::string& host) {
  multicast_channel_setting record;
  record.id = stream_guid(id);
  record.host = host;
  return record;
}

localts_client_setting client(const std::string& id, const std::string& stream,
                              const std::string& host) {
  localts_client_setting record;
  record.id = node_guid(id);
  record.channel_id = stream_guid(stream);
  record.host = host;
  return record;
}

// Labels come out in the registry's own order, so comparing them with an expected vector checks
// order as well as content.
std::vector<std::string> channel_labels() {
  std::vector<std::string> labels;
  for (const auto& entry : settings::get_settings<multicast_channel_setting>())
    labels.push_back(channel_label(entry));
  return labels;
}

TEST_F(registry_test, SingleSectionIsAddedOnceThenReplaced) {
  const auto log = record_changes<limits_setting>(clients_label);
  // set returns true for the first record and for replacements alike; only the log tells them
  // apart. 5 is logged as an add, 6 and 7 as updates, and the list stays at one entry.
  EXPECT_TRUE(settings::set(limits(5)));
  EXPECT_TRUE(settings::set(limits(6)));
  EXPECT_TRUE(settings::set(limits(7)));
  EXPECT_EQ(*log, (changes{"add:5", "update:6", "update:7"}));
  ASSERT_EQ(settings::get_settings<limits_setting>().size(), 1u);
  EXPECT_EQ(settings::give<limits_setting>().clients, 7u);
}

TEST_F(registry_test, ReplacedEntryMovesToTheEnd) {
  const auto log = record_changes<multicast_channel_setting>(channel_label);
  settings::set(channel("a", "1"));
  settings::set(channel("b", "1"));
  settings::set(channel("c", "1"));
  // Only the id decides identity, so host "2" replaces a/1. The old entry leaves the front and the
  // new one goes behind c, while the log below keeps call order.
  settings::set(channel("a", "2"));
  EXPECT_EQ(channel_labels(), (std::vector<std::string>{"b/1", "c/1", "a/2"}));
  settings::set(channel("d", "1"));  // a new identity after replacements is an add
  EXPECT_EQ(*log, (changes{"add:a/1", "add:b/1", "add:c/1", "update:a/2", "add:d/1"}));
}

// The second record shares only the node id with the first, so both stay. The third matches the
// first on both ids and replaces it at the end, leaving "second" at index 0.
TEST_F(registry_test, TransportStreamClientsAreKeyedByBothIds) {
  settings::set(client("n", "s1", "first"));
  settings::set(client("n", "s2", "second"));
  settings::set(client("n", "s1", "third"));
  const auto clients = settings::get_settings<localts_client_setting>();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(client_label(clients[0]), "n/s2/second");
  EXPECT_EQ(client_label(clients[1]), "n/s1/third");
}

TEST_F(registry_test, RemoveTakesOutTheEqualEntryAndPassesTheGivenRecord) {
  const auto log = record_changes<multicast_channel_setting>(channel_label);
  settings::set(channel("a", "stored"));
  settings::set(channel("b", "stored"));

  // A removal that finds no equal entry returns false and runs no subscriber, which is why the log
  // below holds a single remove.
  EXPECT_FALSE(settings::remove(channel("z", "")));
  // The id alone finds the entry. The subscriber gets the argument, so the log shows "a/key only"
  // and not the stored host.
  EXPECT_TRUE(settings::remove(channel("a", "key only")));
  EXPECT_FALSE(settings::remove(channel("a", "")));

  EXPECT_EQ(channel_labels(), (std::vector<std::string>{"b/stored"}));
  EXPECT_EQ(*log, (changes{"add:a/stored", "add:b/stored", "remove:a/key only"}));
}

TEST_F(registry_test, ReadingAnEmptyTypeCreatesNothing) {
  EXPECT_FALSE(settings::get<vod_setting>());
  // With nothing stored, give still returns a record holding the default path. The last get checks
  // that neither this call nor the vector read stored one.
  EXPECT_EQ(settings::give<vod_setting>().path, "./vod");
  EXPECT_TRUE(settings::get_settings_vector<vod_setting>().empty());
  EXPECT_FALSE(settings::get<vod_setting>());
}

TEST_F(registry_test, CopiesDoNotFollowLaterChanges) {
  settings::set(limits(5));
  settings::set(channel("a", "1"));
  // All three reads are taken before the registry changes. Afterwards it holds 6 and no channel,
  // yet the copies must still show 5 and host "1".
  const limits_setting given = settings::give<limits_setting>();
  const auto got = settings::get<limits_setting>();
  const auto channels = settings::get_settings_vector<multicast_channel_setting>();

  settings::set(limits(6));
  settings::remove(channel("a", ""));

  EXPECT_EQ(given.clients, 5u);
  EXPECT_EQ(got->clients, 5u);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].host, "1");
}

TEST_F(registry_test, SubscribersSeeTheNewStateAndMayUseTheRegistry) {
  // A subscriber that reads and even changes the registry must not deadlock: subscribers run
  // after every lock is released.
  auto seen = std::make_shared<std::vector<unsigned>>();
  std::weak_ptr<std::vector<unsigned>> weak = seen;
  settings::get_update_handlers<limits_setting>().push_back([weak](const limits_setting&) {
    auto alive = weak.lock();
    if (!alive) return;
    // Reads the registry instead of the argument, so seeing 2 proves the new value was stored
    // before the subscriber ran.
    alive->push_back(settings::give<limits_setting>().clients);
    // Sets a different type, so this handler is not entered again by its own change.
    settings::set(channel("from-subscriber", "x"));
  });
  // The first set is an add and does not reach the update subscriber; only the second does, hence
  // the single 2 in seen.
  settings::set(limits(1));
  settings::set(limits(2));
  EXPECT_EQ(*seen, (std::vector<unsigned>{2}));
  EXPECT_EQ(channel_labels(), (std::vector<std::string>{"from-subscriber/x"}));
}

TEST_F(registry_test, ThrowingSubscriberStopsTheRestAfterTheChange) {
  // Its lifetime arms the throw and its value counts runs of the second subscriber. When the test
  // ends the weak pointers expire, so handlers left registered neither throw nor count in later
  // tests.
  auto armed = std::make_shared<int>(0);
  std::weak_ptr<int> weak = armed;
  settings::get_add_handlers<limits_setting>().push_back([weak](const limits_setting&) {
    if (weak.lock()) throw std::runtime_error("subscriber failed");
  });
  settings::get_add_handlers<limits_setting>().push_back([weak](const limits_setting&) {
    if (auto alive = weak.lock()) ++*alive;
  });
  // The exception reaches the caller of set, but 9 is already stored by then. The second
  // subscriber, registered after the throwing one, never runs, so the count stays 0.
  EXPECT_THROW(settings::set(limits(9)), std::runtime_error);
  EXPECT_EQ(settings::give<limits_setting>().clients, 9u);
  EXPECT_EQ(*armed, 0);
}

}  // namespace
