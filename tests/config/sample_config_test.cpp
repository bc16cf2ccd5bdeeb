// The relaykeeper-config.xml delivered at the top of the tree, which the run script uses.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "config/authorization_setting.h"
#include "config/cloud_setting.h"
#include "config/cluster_setting.h"
#include "config/db_setting.h"
#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/logging_setting.h"
#include "config/multicast_channel_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/qos_setting.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"
#include "support/config_test_support.h"

namespace {

using config_test::config_file_test;

// Run once on the delivered text and again after a save and reload. A failing ASSERT here returns
// from this helper only, so the test itself carries on.
void expect_first_start_values() {
  EXPECT_TRUE(settings::get<id_setting>());
  EXPECT_TRUE(settings::get<limits_setting>());
  EXPECT_TRUE(settings::get<threads_setting>());
  EXPECT_TRUE(settings::get<authorization_setting>());
  EXPECT_TRUE(settings::get<private_interface_setting>());
  EXPECT_TRUE(settings::get<db_setting>());
  EXPECT_TRUE(settings::get<qos_setting>());
  EXPECT_TRUE(settings::get<cluster_setting>());
  EXPECT_TRUE(settings::get<cloud_setting>());
  EXPECT_TRUE(settings::get_settings<multicast_channel_setting>().empty());

  // Presence is asserted before values are read, because give hands back a default record for a
  // missing section and a matching default would hide the gap.
  ASSERT_TRUE(settings::get<webserver_setting>());
  const webserver_setting web = settings::give<webserver_setting>();
  EXPECT_EQ(web.ip, "127.0.0.1");
  EXPECT_EQ(web.port, 4444);
  EXPECT_EQ(web.pass, "8613");
  EXPECT_EQ(web.admin_pass, "9147");

  ASSERT_TRUE(settings::get<logging_setting>());
  EXPECT_EQ(settings::give<logging_setting>().file, "./log");
  // Only a lower bound is checked, so the delivered log level can change without breaking this
  // test.
  EXPECT_GE(settings::give<logging_setting>().level, 0);

  ASSERT_TRUE(settings::get<vod_setting>());
  EXPECT_EQ(settings::give<vod_setting>().path, "./vod");
  EXPECT_EQ(settings::give<vod_setting>().allow, 3);

  // Comparing whole vectors requires exactly one port, so an extra port fails as well as a wrong
  // one.
  ASSERT_TRUE(settings::get<public_interface_setting>());
  EXPECT_EQ(settings::give<public_interface_setting>().ports, std::vector<std::uint16_t>{2077});
}

TEST_F(config_file_test, SampleFileHasEverySectionForAFirstStart) {
  load(read_text(RK_SAMPLE_CONFIG));
  expect_first_start_values();

  // The first save from the web pages keeps every value.
  registry.dump_file();
  // Emptying the registry makes the second check depend on what the file yields. Without it, the
  // values from the first load would still be there and could hide a setting the save had dropped.
  config_test::clear_registry();
  registry.parse_file(config_file());
  expect_first_start_values();
}

}  // namespace
