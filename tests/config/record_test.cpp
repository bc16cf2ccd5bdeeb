// What each section's record holds when the section is absent, when a key is missing or
// unreadable, and which records are the same entry.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/authorization_setting.h"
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
#include "core/OS.h"
#include "support/config_test_support.h"

namespace {

using config_test::config_file_test;
using ports = std::vector<std::uint16_t>;

// One row of a table-driven test: the configuration text to load and the check to run on the
// registry afterwards. The check returns void because the ASSERT macros of googletest leave the
// enclosing function with a plain return.
struct record_case {
  const char* what;
  // A std::string rather than a literal because some rows are glued together from a shared head or
  // a generated id. An empty document stands for a configuration in which the section is absent.
  std::string document;
  std::function<void()> check;
};

class RecordFromFile : public config_file_test {
 protected:
  // Runs the rows in order against the fixture's registry. A failed ASSERT ends only the check it
  // stands in, so the remaining rows still run.
  void run(const std::vector<record_case>& cases) {
    for (const record_case& c : cases) {
      // Adds the row's name to a failure message; without it, rows that share one check lambda
      // would report the same source line.
      SCOPED_TRACE(c.what);
      // Has to come before load: a section left by the previous row would otherwise still be
      // there, and an "absent" row would read it instead of the built-in values.
      config_test::clear_registry();
      load(c.document);
      c.check();
    }
  }
};

// A missing VODBITRATE has two meanings. With no LIMITS section at all the record holds 100000,
// but once the section exists, a missing or unreadable VODBITRATE gives 0. SOURCES does not behave
// this way: it is 1 in both cases.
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
         // Not 100000: that value belongs to the absent section only.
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

// The ./vod default applies only when the whole VOD section is absent. A section whose PATH is
// missing, empty or contains a space gives an empty path, so "my vod" becomes neither "my" nor
// "./vod".
TEST_F(RecordFromFile, VodPath) {
  // Builds a check for one expected path. The inner lambda keeps just the pointer, so the argument
  // must outlive run; string literals do.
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

// Three outcomes to keep apart: an absent section gives the default port, a section without PORT
// gives an empty list, and one bad PORT discards the whole list in favour of the default. So 3000,
// x, 3001 yields 2077 alone, not the two good ports. 65536 counts as bad because a 16-bit port
// ends at 65535.
TEST_F(RecordFromFile, InterfacePorts) {
  // The expected list is captured by value, since the check runs after this factory has returned.
  // Braces around one number, as in {2077}, make a list holding that port, not a list of 2077
  // elements.
  const auto public_ports = [](ports expected) {
    return [expected] { EXPECT_EQ(settings::give<public_interface_setting>().ports, expected); };
  };
  const auto private_ports = [](ports expected) {
    return [expected] { EXPECT_EQ(settings::give<private_interface_setting>().ports, expected); };
  };
  run({
      {"public absent", "", public_ports({2077})},
      {"public without PORT",
       "<PUBLIC-INTERFACE><LOCAL-IP>10.0.0.1</LOCAL-IP></PUBLIC-INTERFACE>", public_ports({})},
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

// An absent or overlong ID falls back to the host name, while an empty one is taken as given and
// yields an empty id. The limit is 128 characters after trailing white space: 128 letters plus a
// space and a newline are accepted as the 128 letters, but 129 letters are refused rather than
// cut. White space around a short id is kept.
TEST_F(RecordFromFile, NodeId) {
  // Asks the system for the name at run time, so the expected value follows the machine the test
  // runs on.
  const node_guid host(Utils::OS::HostName());
  const auto id_is = [](node_guid expected) {
    return [expected] { EXPECT_EQ(settings::give<id_setting>().id, expected); };
  };
  // Exactly at the limit; one row adds a single letter to step over it and another adds only white
  // space.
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

// Uses both ways of reading a record: get can be tested for whether a record is there, while give
// falls back to built-in values. A check about presence therefore has to use get, as the CLOUD
// rows show: no section gives no record, yet an empty section gives one with port 2099.
TEST_F(RecordFromFile, SmallSections) {
  run({
      {"DB-STRING empty still reads", "<DB-STRING/>",
       [] {
         // Guards the dereference below: if no record was read, the check stops here instead of
         // reading through an empty result.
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
         // The missing LEVEL takes the same -1 as an absent section, and the FILE next to it must
         // survive.
         EXPECT_EQ(settings::give<logging_setting>().level, -1);
         EXPECT_EQ(settings::give<logging_setting>().file, "./log");
       }},
      {"THREADS partly given", "<THREADS><IO>4</IO><VOD>x</VOD></THREADS>",
       [] {
         const threads_setting threads = settings::give<threads_setting>();
         // The 4 shows that the section was really read, so the two 1s come from defaults per key:
         // SERVER is missing and VOD is not a number, and neither spoils IO.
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

// Port and address have defaults, but PASS and ADMIN-PASS stay empty strings unless the document
// gives them. A default password added to the record would fail the first two rows.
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
         // An unreadable PORT leaves the same values as an absent section.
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

// PUBLIC-HOST, IP and a readable PORT are required, and without one of them no record is stored.
// TTL is optional and falls back to 1, also when it is out of range: 255 is the largest 8-bit
// value, and 256 must give 1 rather than wrap round to 0.
TEST_F(RecordFromFile, ClusterRequiredKeysAndEightBitTtl) {
  // Left open on purpose of reuse: each row that uses it appends its own PORT and TTL and the
  // closing CLUSTER tag.
  const std::string head = "<CLUSTER><PUBLIC-HOST>h</PUBLIC-HOST><IP>239.1.1.1</IP>";
  const auto ttl_is = [](int expected) {
    return [expected] {
      // Needed before the dereference, and it also tells a dropped section apart from a wrong TTL.
      ASSERT_TRUE(settings::get<cluster_setting>());
      EXPECT_EQ(settings::get<cluster_setting>()->ttl, expected);
    };
  };
  // Asks get, because give can answer with built-in values and would hide that the section was
  // dropped.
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

// For sections that may occur many times, an entry lacking a required key is left out while its
// neighbours stay. Entries come back in document order, which the index checks rely on. The last
// row stores two clients with the same ID and different CHANNEL-IDs; both must remain, since the
// second would replace the first if ID alone decided.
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
         // Both 1 and true switch the flag on; the third source has no CLEAN-NULL and gets false.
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
         // The default here is the opposite of CLEAN-NULL: a missing RECONNECT means true, and it
         // takes false or 0 to turn it off.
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
         // Entry b has no HOST and is dropped, so index 1 below is entry c. ASSERT keeps the
         // indexing from running past a shorter list.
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

// Replaces the stored record of T by a copy changed by `change`, as the configuration form does.
template <class T, class F>
void change(F change) {
  // Works on a copy, so nothing stored changes until set is called. If the section were absent,
  // the copy would start from built-in values. T cannot be deduced from the arguments, so callers
  // have to name it.
  T record = settings::give<T>();
  change(record);
  // Replacement depends on the changed copy still comparing equal to the stored record.
  settings::set(record);
}

// What the identity of a single section is for: a changed record takes the place of the one
// stored, so every later reader and the next save see the change. A type whose records told
// their values apart would keep the old record first, and the save would write the old settings
// back, for every section here.
TEST_F(config_file_test, ChangedSingleSectionsTakeThePlaceOfTheStoredOnes) {
  // Used for both the input and the expected output, because the saved file begins with this same
  // declaration and line break.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // The text is already in the form the save produces: no white space between elements and
  // self-closing tags for empty values such as DLL. The later comparison can then differ only
  // where a record was changed.
  load(
      declaration +
      "<ID>box-1</ID>"
      "<LOGGING><LEVEL>2</LEVEL><FILE>./log</FILE></LOGGING>"
      "<LIMITS><CLIENTS>50</CLIENTS><SOURCES>2</SOURCES><VODBITRATE>20000</VODBITRATE></LIMITS>"
      "<THREADS><IO>2</IO><SERVER>1</SERVER><VOD>3</VOD></THREADS>"
      "<AUTH><INIT-STRING>mode=1</INIT-STRING><DLL/></AUTH>"
      "<PUBLIC-INTERFACE><PORT>2077</PORT><LOCAL-IP>10.0.0.2</LOCAL-IP></PUBLIC-INTERFACE>"
      "<PRIVATE-INTERFACE><PORT>2088</PORT><LOCAL-IP/></PRIVATE-INTERFACE>"
      "<DB-STRING>host=db</DB-STRING>"
      "<VOD><PATH>/srv/video</PATH><ALLOW>3</ALLOW></VOD>"
      "<QOS><LATENCY>6000</LATENCY></QOS>"
      "<WEBSERVER><PORT>8080</PORT><IP>127.0.0.1</IP><PASS>8613</PASS><ADMIN-PASS>9147</ADMIN-PASS>"
      "</WEBSERVER>"
      "<CLUSTER><PUBLIC-HOST>rk.example</PUBLIC-HOST><LOCAL-IP>0.0.0.0</LOCAL-IP><IP>239.1.2.3</IP>"
      "<PORT>2090</PORT><TTL>4</TTL></CLUSTER>"
      "<CLOUD><PORT>2099</PORT></CLOUD>");

  // One field changes in each loaded section, including the id itself, which must also replace the
  // old value rather than stand beside it.
  change<id_setting>([](id_setting& r) { r.id = node_guid("box-2"); });
  change<logging_setting>([](logging_setting& r) { r.level = 3; });
  change<limits_setting>([](limits_setting& r) { r.clients = 51; });
  change<threads_setting>([](threads_setting& r) { r.io = 3; });
  change<authorization_setting>([](authorization_setting& r) { r.init_string = "mode=2"; });
  // Assigns the whole list, so 2077 must be gone from the saved section, not followed by 2079.
  change<public_interface_setting>([](public_interface_setting& r) { r.ports = {2079}; });
  change<private_interface_setting>(
      [](private_interface_setting& r) { r.local_ip = "10.0.0.3"; });
  change<db_setting>([](db_setting& r) { r.db_string = "host=db2"; });
  change<vod_setting>([](vod_setting& r) { r.path = "/srv/other"; });
  change<qos_setting>([](qos_setting& r) { r.latency = 7000; });
  change<webserver_setting>([](webserver_setting& r) { r.port = 8081; });
  change<cluster_setting>([](cluster_setting& r) { r.ttl = 5; });
  change<cloud_setting>([](cloud_setting& r) { r.port = 2100; });

  // Reads from memory before saving, so a stale record is noticed here separately from a fault in
  // the written file.
  EXPECT_EQ(settings::give<limits_setting>().clients, 51u);
  EXPECT_EQ(settings::give<vod_setting>().path, "/srv/other");
  registry.dump_file();
  // Compares the complete text. A leftover old record would show up as an old value or an extra
  // element, and untouched fields and the order of the sections must come through the save
  // unchanged.
  EXPECT_EQ(
      saved_text(),
      declaration +
          "<ID>box-2</ID>"
          "<LOGGING><LEVEL>3</LEVEL><FILE>./log</FILE></LOGGING>"
          "<LIMITS><CLIENTS>51</CLIENTS><SOURCES>2</SOURCES><VODBITRATE>20000</VODBITRATE>"
          "</LIMITS>"
          "<THREADS><IO>3</IO><SERVER>1</SERVER><VOD>3</VOD></THREADS>"
          "<AUTH><INIT-STRING>mode=2</INIT-STRING><DLL/></AUTH>"
          "<PUBLIC-INTERFACE><PORT>2079</PORT><LOCAL-IP>10.0.0.2</LOCAL-IP></PUBLIC-INTERFACE>"
          "<PRIVATE-INTERFACE><PORT>2088</PORT><LOCAL-IP>10.0.0.3</LOCAL-IP>"
          "</PRIVATE-INTERFACE>"
          "<DB-STRING>host=db2</DB-STRING>"
          "<VOD><PATH>/srv/other</PATH><ALLOW>3</ALLOW></VOD>"
          "<QOS><LATENCY>7000</LATENCY></QOS>"
          "<WEBSERVER><PORT>8081</PORT><IP>127.0.0.1</IP><PASS>8613</PASS>"
          "<ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>"
          "<CLUSTER><PUBLIC-HOST>rk.example</PUBLIC-HOST><LOCAL-IP>0.0.0.0</LOCAL-IP>"
          "<IP>239.1.2.3</IP><PORT>2090</PORT><TTL>5</TTL></CLUSTER>"
          "<CLOUD><PORT>2100</PORT></CLOUD>");
}

// Equality looks at the ids alone. Two channels with id x and ports 1 and 2 are the same entry;
// changing the id to y makes them different. A new field in these records should therefore stay
// out of the comparison unless it is part of the identity.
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
  // The node id is still n on both sides, so this shows that the channel id counts as well.
  d.channel_id = stream_guid("t");
  EXPECT_FALSE(c == d);
}

}  // namespace
