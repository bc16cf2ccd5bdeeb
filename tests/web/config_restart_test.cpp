// The configuration page's save against the real server, which asks for a restart exactly
// when a section that it reads only at start has changed.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config_pages_fixture.h"
#include "http/html_get_params.h"
#include "server/server_standalone.h"
#include "web/config_interface_resource.h"

namespace {

using namespace web_test;

TEST_F(config_pages_test, restart_is_asked_for_by_the_sections_the_server_reads_at_start) {
  const struct {
    const char* query;
    bool restart;
  } cases[] = {
      {"", false},  // a save without parameters rewrites the file and changes nothing
      {"id.id=other", true},
      {"ws.port=5555", true},
      {"ws.pass=new", true},
      {"public.ports=2079", true},
      {"private.local_ip=10.0.0.9", true},
      {"threads.vod=4", true},
      {"db.data=x", false},
      {"log.file=logs", false},
      {"vod.allow=3", false},
      {"vod.path=..%2Fvod", false},
      {"limits.clients=5", false},
      {"auth.dll=x", false},
      {"qos.max_latency=1", false},
      {"ws.port=8080&ws.pass=", false},  // nothing differs, nothing is stored
      {"public.ports=2077,2078", false},
      {"ws.port=0&threads.io=0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    load(kFile);
    auto real_server = std::make_shared<server_standalone>();
    ASSERT_TRUE(real_server->set_settings(&registry));
    config_interface_resource page(&registry, real_server);
    save(c.query);
    EXPECT_EQ(real_server->need_restart(), c.restart);
    html_get_params params("/vorn/configuration.htm");
    std::string content;
    page(params, content);
    EXPECT_EQ(content.find("You must restart the relaykeeper") != std::string::npos, c.restart);
  }
}

}  // namespace
