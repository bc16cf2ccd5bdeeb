// What each section's record holds when the section is absent, when a key is missing or
// unreadable, and which records are the same entry.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/cloud_setting.h"
#include "config/cluster_setting.h"
#include "config/db_setting.h"
#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/localts_client_setting.h"
#include "config/localts_source_setting.h"
#include "config/logging_setting.h"
#include "config/multicast_channel_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/pull_source_setting.h"
#include "config/qos_setting.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"
#include "config_test_support.h"
#include "core/OS.h"

namespace {

using config_test::config_file_test;
using ports = std::vector<std::uint16_t>;

struct record_case {
  const char* what;
  std::string document;
  std::function<void()> check;
};

class RecordFromFile : public config_file_test {
 protected:
  void run(const std::vector<record_case>& cases) {
    for (const record_case& c : cases) {
      SCOPED_TRACE(c.what);
      config_test::clear_registry();
      load(c.document);
      c.check();
    }
  }
};

TEST_F(RecordFromFile, Limits) {
  run({
      {"absent", "",
       [] {
         const limits_setting limits = settings::give<limits_setting>();
         EXPECT_EQ(limits.clients, 100u);
         EXPECT_EQ(limits.sources, 1u);
         EXPECT_EQ(limits.vodbitrate, 100000u);
       }},
      {"present without VODBITRATE", "<LIMITS><CLIENTS>5</CLIENTS></LIMITS>",
       [] {
         const limits_setting limits = settings::give<limits_setting>();
         EXPECT_EQ(limits.clients, 5u);
         EXPECT_EQ(limits.sources, 1u);
         EXPECT_EQ(limits.vodbitrate, 0u);
       }},
      {"unreadable VODBITRATE", "<LIMITS><VODBITRATE>fast</VODBITRATE></LIMITS>",
       [] { EXPECT_EQ(settings::give<limits_setting>().vodbitrate, 0u); }},
      {"all given",
       "<LIMITS><CLIENTS>7</CLIENTS><SOURCES>2</SOURCES><VODBITRATE>8000</VODBITRATE></LIMITS>",
       [] {
         const limits_setting limits = settings::give<limits_setting>();
         EXPECT_EQ(limits.clients, 7u);
         EXPECT_EQ(limits.sources, 2u);
         EXPECT_EQ(limits.vodbitrate, 8000u);
       }},
  });
}

TEST_F(RecordFromFile, VodPath) {
  const auto path_is = [](const char* expected) {
    return [expected] { EXPECT_EQ(settings::give<vod_setting>().path, expected); };
  };
  run({
      {"absent", "", path_is("./vod")},
      {"without PATH", "<VOD><ALLOW>3</ALLOW></VOD>", path_is("")},
      {"empty PATH", "<VOD><PATH></PATH></VOD>", path_is("")},
      {"PATH with a space", "<VOD><PATH>my vod</PATH></VOD>", path_is("")},
      {"one-word PATH", "<VOD><PATH>/srv/video</PATH><ALLOW>3</ALLOW></VOD>",
       [] {
         EXPECT_EQ(settings::give<vod_setting>().path, "/srv/video");
         EXPECT_EQ(settings::give<vod_setting>().allow, 3);
       }},
  });
}

TEST_F(RecordFromFile, InterfacePorts) {
  const auto public_ports = [](ports expected) {
    return [expected] { EXPECT_EQ(settings::give<public_interface_setting>().ports, expected); };
  };
  const auto private_ports = [](ports expected) {
    return [expected] { EXPECT_EQ(settings::give<private_interface_setting>().ports, expected); };
  };
  run({
      {"public absent", "", public_ports({2077})},
      {"public without PORT", "<PUBLIC-INTERFACE><LOCAL-IP>10.0.0.1</LOCAL-IP></PUBLIC-INTERFACE>",
       public_ports({})},
      {"public two ports",
       "<PUBLIC-INTERFACE><PORT>2077</PORT><PORT>2078</PORT></PUBLIC-INTERFACE>",
       public_ports({2077, 2078})},
      {"public port not a number", "<PUBLIC-INTERFACE><PORT>abc</PORT></PUBLIC-INTERFACE>",
       public_ports({2077})},
      {"public port too large", "<PUBLIC-INTERFACE><PORT>65536</PORT></PUBLIC-INTERFACE>",
       public_ports({2077})},
      {"public second port bad",
       "<PUBLIC-INTERFACE><PORT>3000</PORT><PORT>x</PORT><PORT>3001</PORT></PUBLIC-INTERFACE>",
       public_ports({2077})},
      {"private absent", "", private_ports({2088})},
      {"private without PORT", "<PRIVATE-INTERFACE/>", private_ports({})},
      {"private port bad", "<PRIVATE-INTERFACE><PORT>-</PORT></PRIVATE-INTERFACE>",
       private_ports({2088})},
      {"private ports", "<PRIVATE-INTERFACE><PORT>9</PORT></PRIVATE-INTERFACE>",
       private_ports({9})},
  });
}

TEST_F(RecordFromFile, NodeId) {
  const node_guid host(Utils::OS::HostName());
  const auto id_is = [](node_guid expected) {
    return [expected] { EXPECT_EQ(settings::give<id_setting>().id, expected); };
  };
  const std::string full(128, 'k');
  run({
      {"absent", "", id_is(host)},
      {"over 128 characters", "<ID>" + full + "x</ID>", id_is(host)},
      {"128 characters and trailing white space", "<ID>" + full + " \n</ID>",
       id_is(node_guid(full))},
      {"empty", "<ID></ID>", id_is(node_guid())},
      {"white space kept", "<ID> box 1 </ID>", id_is(node_guid(" box 1 "))},
  });
}

TEST_F(RecordFromFile, SmallSections) {
  run({
      {"DB-STRING empty still reads", "<DB-STRING/>",
       [] {
         ASSERT_TRUE(settings::get<db_setting>());
         EXPECT_EQ(settings::get<db_setting>()->db_string, "");
       }},
      {"LOGGING absent", "",
       [] {
         EXPECT_EQ(settings::give<logging_setting>().level, -1);
         EXPECT_EQ(settings::give<logging_setting>().file, "");
       }},
      {"LOGGING without LEVEL", "<LOGGING><FILE>./log</FILE></LOGGING>",
       [] {
         EXPECT_EQ(settings::give<logging_setting>().level, -1);
         EXPECT_EQ(settings::give<logging_setting>().file, "./log");
       }},
      {"THREADS partly given", "<THREADS><IO>4</IO><VOD>x</VOD></THREADS>",
       [] {
         const threads_setting threads = settings::give<threads_setting>();
         EXPECT_EQ(threads.io, 4);
         EXPECT_EQ(threads.server, 1);
         EXPECT_EQ(threads.vod, 1);
       }},
      {"QOS absent", "", [] { EXPECT_EQ(settings::give<qos_setting>().latency, 8000); }},
      {"CLOUD absent", "", [] { EXPECT_FALSE(settings::get<cloud_setting>()); }},
      {"CLOUD without PORT", "<CLOUD/>",
       [] { EXPECT_EQ(settings::give<cloud_setting>().port, 2099); }},
  });
}

TEST_F(RecordFromFile, WebserverHasNoBuiltInPassword) {
  run({
      {"absent", "",
       [] {
         const webserver_setting web = settings::give<webserver_setting>();
         EXPECT_EQ(web.port, 4444);
         EXPECT_EQ(web.ip, "0.0.0.0");
         EXPECT_EQ(web.pass, "");
         EXPECT_EQ(web.admin_pass, "");
       }},
      {"bad PORT, no IP, no passwords", "<WEBSERVER><PORT>abc</PORT></WEBSERVER>",
       [] {
         const webserver_setting web = settings::give<webserver_setting>();
         EXPECT_EQ(web.port, 4444);
         EXPECT_EQ(web.ip, "0.0.0.0");
         EXPECT_EQ(web.pass, "");
         EXPECT_EQ(web.admin_pass, "");
       }},
      {"passwords given",
       "<WEBSERVER><IP>127.0.0.1</IP><PASS>8613</PASS><ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>",
       [] {
         const webserver_setting web = settings::give<webserver_setting>();
         EXPECT_EQ(web.ip, "127.0.0.1");
         EXPECT_EQ(web.pass, "8613");
         EXPECT_EQ(web.admin_pass, "9147");
       }},
  });
}

TEST_F(RecordFromFile, ClusterRequiredKeysAndEightBitTtl) {
  const std::string head = "<CLUSTER><PUBLIC-HOST>h</PUBLIC-HOST><IP>239.1.1.1</IP>";
  const auto ttl_is = [](int expected) {
    return [expected] {
      ASSERT_TRUE(settings::get<cluster_setting>());
      EXPECT_EQ(settings::get<cluster_setting>()->ttl, expected);
    };
  };
  const auto dropped = [] { EXPECT_FALSE(settings::get<cluster_setting>()); };
  run({
      {"TTL 255", head + "<PORT>5</PORT><TTL>255</TTL></CLUSTER>", ttl_is(255)},
      {"TTL 256", head + "<PORT>5</PORT><TTL>256</TTL></CLUSTER>", ttl_is(1)},
      {"no TTL", head + "<PORT>5</PORT></CLUSTER>", ttl_is(1)},
      {"PORT abc", head + "<PORT>abc</PORT></CLUSTER>", dropped},
      {"no IP", "<CLUSTER><PUBLIC-HOST>h</PUBLIC-HOST><PORT>5</PORT></CLUSTER>", dropped},
      {"no PUBLIC-HOST", "<CLUSTER><IP>1.2.3.4</IP><PORT>5</PORT></CLUSTER>", dropped},
  });
}

TEST_F(RecordFromFile, RepeatedSections) {
  run({
      {"LOCALTS-SOURCE without BITRATE",
       "<LOCALTS-SOURCE><ID>a</ID><PORT>1</PORT></LOCALTS-SOURCE>",
       [] { EXPECT_TRUE(settings::get_settings<localts_source_setting>().empty()); }},
      {"LOCALTS-SOURCE CLEAN-NULL forms",
       "<LOCALTS-SOURCE><ID>a</ID><PORT>1</PORT><BITRATE>9</BITRATE><CLEAN-NULL>1</CLEAN-NULL>"
       "</LOCALTS-SOURCE><LOCALTS-SOURCE><ID>b</ID><PORT>1</PORT><BITRATE>9</BITRATE>"
       "<CLEAN-NULL>true</CLEAN-NULL></LOCALTS-SOURCE><LOCALTS-SOURCE><ID>c</ID><PORT>1</PORT>"
       "<BITRATE>9</BITRATE></LOCALTS-SOURCE>",
       [] {
         const auto sources = settings::get_settings<localts_source_setting>();
         ASSERT_EQ(sources.size(), 3u);
         EXPECT_TRUE(sources[0].clean_null);
         EXPECT_TRUE(sources[1].clean_null);
         EXPECT_FALSE(sources[2].clean_null);
       }},
      {"PULL-SOURCE RECONNECT forms",
       "<PULL-SOURCE><ID>a</ID></PULL-SOURCE><PULL-SOURCE><ID>b</ID><RECONNECT>false</RECONNECT>"
       "</PULL-SOURCE><PULL-SOURCE><ID>c</ID><RECONNECT>0</RECONNECT></PULL-SOURCE>",
       [] {
         const auto pulls = settings::get_settings<pull_source_setting>();
         ASSERT_EQ(pulls.size(), 3u);
         EXPECT_TRUE(pulls[0].reconnect);
         EXPECT_FALSE(pulls[1].reconnect);
         EXPECT_FALSE(pulls[2].reconnect);
       }},
      {"MULTICAST-CHANNEL TTL and required keys",
       "<MULTICAST-CHANNEL><ID>a</ID><HOST>239.0.0.1</HOST><PORT>5000</PORT></MULTICAST-CHANNEL>"
       "<MULTICAST-CHANNEL><ID>b</ID><PORT>5000</PORT></MULTICAST-CHANNEL>"
       "<MULTICAST-CHANNEL><ID>c</ID><HOST>239.0.0.3</HOST><PORT>5000</PORT><TTL>300</TTL>"
       "</MULTICAST-CHANNEL>",
       [] {
         const auto channels = settings::get_settings<multicast_channel_setting>();
         ASSERT_EQ(channels.size(), 2u);
         EXPECT_EQ(channels[0].ttl, 1);
         EXPECT_EQ(channels[1].ttl, 300);  // 16 bits, unlike the cluster's TTL
       }},
      {"LOCALTS-CLIENT identity is both ids",
       "<LOCALTS-CLIENT><ID>n</ID><CHANNEL-ID>s1</CHANNEL-ID><HOST>h</HOST><PORT>1</PORT>"
       "</LOCALTS-CLIENT><LOCALTS-CLIENT><ID>n</ID><CHANNEL-ID>s2</CHANNEL-ID><HOST>h</HOST>"
       "<PORT>2</PORT></LOCALTS-CLIENT>",
       [] { EXPECT_EQ(settings::get_settings<localts_client_setting>().size(), 2u); }},
  });
}

TEST(RecordIdentity, SingleSectionsAreAlwaysEqual) {
  limits_setting a;
  limits_setting b;
  b.clients = 1;
  b.vodbitrate = 2;
  EXPECT_TRUE(a == b);
}

TEST(RecordIdentity, RepeatedSectionsCompareTheirIds) {
  multicast_channel_setting a;
  a.id = stream_guid("x");
  a.port = 1;
  multicast_channel_setting b = a;
  b.port = 2;
  EXPECT_TRUE(a == b);
  b.id = stream_guid("y");
  EXPECT_FALSE(a == b);

  localts_client_setting c;
  c.id = node_guid("n");
  c.channel_id = stream_guid("s");
  localts_client_setting d = c;
  d.host = "other";
  EXPECT_TRUE(c == d);
  d.channel_id = stream_guid("t");
  EXPECT_FALSE(c == d);
}

}  // namespace
