/*
 * Checks what the base server class does by itself, through a subclass that overrides nothing. The
 * id tests compare the server id before and after a settings registry is handed over; the
 * configured id travels through the static settings store, which outlives each server object. The
 * last test asks for clients and interfaces that do not exist.
 */
#include "server/server_interface.h"

#include <gtest/gtest.h>

#include <string>

#include "config/id_setting.h"
#include "config/server_settings.h"
#include "core/OS.h"

namespace {

// With no overrides, this can be instantiated only while server_interface has no pure virtual
// functions.
class plain_server : public server_interface {};

TEST(ServerInterface, IdIsEmptyBeforeSettings) {
  plain_server server;
  EXPECT_EQ(node_guid(), server.get_server_id());
  EXPECT_EQ("", server.get_server_id().to_string());
}

TEST(ServerInterface, IdComesFromTheIdSectionOrElseTheHostName) {
  server_settings registry;
  plain_server server;

  // Clears any section left by an earlier test, which would otherwise replace the host name
  // expected below.
  settings::remove(id_setting());
  ASSERT_TRUE(server.set_settings(&registry));
  EXPECT_EQ(node_guid(Utils::OS::HostName()), server.get_server_id());

  id_setting configured;
  configured.id = node_guid(std::string(200, 'n'));  // cut to 128 bytes by the id itself
  settings::set(configured);
  ASSERT_TRUE(server.set_settings(&registry));
  EXPECT_EQ(std::string(128, 'n'), server.get_server_id().to_string());
  // Keeps the 200-character id from reaching later tests in the same process.
  settings::remove(configured);
}

TEST(ServerInterface, DefaultsAnswerNothing) {
  plain_server server;
  std::vector<server_network_interface> interfaces;
  std::vector<server_client_info> clients;
  std::vector<unsigned short> histogram;
  // Starts non-zero so that the check for 7 below would catch a refused query that still writes 0.
  unsigned int span = 7;
  server_client_stats stats;
  EXPECT_FALSE(server.need_restart());
  EXPECT_TRUE(server.startup_ok());
  EXPECT_FALSE(server.list_interfaces(interfaces));
  server.list_clients(clients);
  EXPECT_TRUE(interfaces.empty() && clients.empty());
  EXPECT_FALSE(server.client_stats(node_guid("a"), &stats));
  EXPECT_FALSE(server.client_recovery_histogram(node_guid("a"), histogram, span));
  EXPECT_EQ(7u, span);
  EXPECT_EQ(server.kill_client(node_guid("a")), server_interface::kill_result::unknown_client);
  EXPECT_FALSE(server.have_vod());
}

}  // namespace
