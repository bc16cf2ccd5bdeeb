// What a client sends the administration server, through a connection's own read loop over
// a local socket pair: the request parser on the bytes as they arrive, the caps on the head
// and on a POST body, keep-alive, then for each complete request the request handler with
// every page of the site (query parameters, URL decoding, forms sent by POST, the pages that
// change the configuration) and the static files below a temporary document root, and the
// reply written back.
//
// Input: a flags byte (bit 0: the site asks for the credentials "admin:secret"), then the
// bytes the client sends before it shuts its side.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "core/events_log.h"
#include "http/html_resource.h"
#include "http/login_guard.h"
#include "http/request_handler.h"
#include "support/config_test_support.h"
#include "support/connection_driver.h"
#include "support/temp_folder.h"
#include "web/api_server_status.h"
#include "web/html_interface.h"
#include "web/web_test_support.h"
#include "fuzz_input.h"

namespace {

login_limits never_held() {
  login_limits limits;
  limits.free_failures = std::numeric_limits<uint32_t>::max();
  limits.checks_a_second = 1000;
  limits.burst = std::numeric_limits<uint32_t>::max() / 1000;
  return limits;
}

const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<MULTICAST-CHANNEL><ID>first</ID><HOST>239.1.1.1</HOST><PORT>5000</PORT><TTL>1</TTL>"
    "</MULTICAST-CHANNEL>\n";

// The site as the web front end builds it, once per process: the configuration file, the
// document root with a few files and the two handlers, with and without a login.
struct site {
  site() {
    std::filesystem::create_directories(root.file("html/sub"));
    write_text(root.file("html/index.htm"), "<html>static</html>");
    write_text(root.file("html/sub/notes.txt"), "notes");
    write_text(root.file("html/page.css"), "body {}");
    write_text(root.file("logo.png"), "\x89PNG");
    write_text(root.file("secret.txt"), "outside the document root");
    // The status pages show what the server reports, markup and control bytes included.
    for (const auto& text : web_test::hostile_texts()) {
      server_multicast_info channel;
      channel.id = stream_guid(text.second);
      channel.address = text.second;
      server->multicasts.push_back(channel);
    }
    for (request_handler* h : {&open, &guarded}) {
      html_interface::create_pages(
          [h](const std::string& path, std::shared_ptr<html_resource> page) {
            h->add_resource(path, std::move(page));
          },
          root.path(), &registry, server);
      h->add_api("/api/status", std::make_shared<api_server_status>(server));  // as api_funcs
    }
  }

  // The configuration and the events log as every input finds them.
  void reset() {
    config_test::clear_registry();
    write_text(root.file("relaykeeper-config.xml"), kConfig);
    registry.parse_file(root.file("relaykeeper-config.xml"));
    events_log::instance()->clear_events();
    server->streams_asked.clear();
  }

  temp_folder root;
  server_settings registry;
  std::shared_ptr<web_test::fake_server> server = std::make_shared<web_test::fake_server>();
  request_handler open{"", "", "", root.path()};
  request_handler guarded{"Vorn Relaykeeper", "admin", "secret", root.path()};
  connection_driver open_driver{open};
  // Wrong logins by the thousand: none is held back, or the target would spend its time
  // waiting for the turns of the loopback address.
  connection_driver guarded_driver{guarded, connection_limits(), never_held()};
};

site* the_site = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  static site s;  // its folder goes when the process exits
  the_site = &s;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz_input in(data, size);
  const uint8_t flags = in.byte();
  const std::vector<uint8_t> bytes = in.rest();

  the_site->reset();
  connection_driver& driver = flags & 1 ? the_site->guarded_driver : the_site->open_driver;
  driver.exchange(std::string(bytes.begin(), bytes.end()));
  return 0;
}
