#ifndef RELAYKEEPER_TESTS_WEB_CONFIG_PAGES_FIXTURE_H
#define RELAYKEEPER_TESTS_WEB_CONFIG_PAGES_FIXTURE_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/html_get_params.h"
#include "support/config_test_support.h"
#include "web/config_interface_resource.h"
#include "web/config_save_resource.h"
#include "web_test_support.h"

namespace web_test {

// A configuration file with every section the form shows.
inline const std::string kFile =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<ID>relay</ID>"
    "<LOGGING><LEVEL>-1</LEVEL><FILE></FILE></LOGGING>"
    "<LIMITS><CLIENTS>50</CLIENTS><SOURCES>2</SOURCES><VODBITRATE>20000</VODBITRATE></LIMITS>"
    "<THREADS><IO>2</IO><SERVER>1</SERVER><VOD>3</VOD></THREADS>"
    "<AUTH><INIT-STRING>mode=1</INIT-STRING><DLL></DLL></AUTH>"
    "<PUBLIC-INTERFACE><PORT>2078</PORT><PORT>2077</PORT><LOCAL-IP>10.0.0.2</LOCAL-IP>"
    "</PUBLIC-INTERFACE>"
    "<PRIVATE-INTERFACE><PORT>2088</PORT><LOCAL-IP></LOCAL-IP></PRIVATE-INTERFACE>"
    "<DB-STRING>host=db</DB-STRING>"
    "<VOD><PATH>./vod</PATH><ALLOW>2</ALLOW></VOD>"
    "<QOS><LATENCY>6000</LATENCY></QOS>"
    "<WEBSERVER><PORT>8080</PORT><IP>127.0.0.1</IP><PASS>8613</PASS>"
    "<ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>\n";

// A server whose restart flag a test sets.
class restart_server : public fake_server {
 public:
  bool need_restart() override { return restart; }
  bool restart = false;
};

// The form and its save over a temporary file loaded from kFile.
class config_pages_test : public config_test::config_file_test {
 protected:
  void SetUp() override {
    config_file_test::SetUp();
    load(kFile);
  }
  // The save's answer to a query.
  std::string save(const std::string& query) {
    html_get_params params("/vorn/save_configuration.htm?" + query);
    std::string content;
    EXPECT_TRUE(saver(params, content)) << query;
    return content;
  }
  std::string form_page(const std::string& uri = "/vorn/configuration.htm") {
    html_get_params params(uri);
    std::string content;
    EXPECT_TRUE(form(params, content));
    return content;
  }

  // The addresses of a made-up machine, so that the cases can name addresses freely.
  static bool made_up_host(const std::string& address) {
    return address == "10.0.0.2" || address == "10.0.0.9" || address == "1.2.3.4";
  }

  config_save_resource saver{&registry, made_up_host};
  std::shared_ptr<restart_server> server = std::make_shared<restart_server>();
  config_interface_resource form{&registry, server};
};

}  // namespace web_test

#endif
