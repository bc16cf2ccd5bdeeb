// The front end on a loopback port: the fixed pages, the logo files, the redirect texts and
// the life cycle.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/config_test_support.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "web/html_interface.h"
#include "web/logo_image.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_message_reply.h"
#include "web/redirect_reply.h"
#include "web_test_support.h"

namespace {

using namespace http_test;

// Gives a test its own folder, settings object and running site, so that files written or a stop
// in one test do not reach another. Requests go over a real socket, through get() and body().
class web_front_end_test : public ::testing::Test {
 protected:
  void SetUp() override {
    site.start(folder.path(), node_guid("relay"), kPassword, &registry,
               std::make_shared<web_test::fake_server>());
    // A fatal check: when no port was bound the test body is skipped, since its requests would
    // have nothing to connect to.
    ASSERT_NE(site.port(), 0);
  }
  // Opens a new connection for one request. The connection check is EXPECT because the fatal
  // ASSERT form does not compile in a function that returns a value.
  std::string get(const std::string& uri) {
    test_client client(site.port());
    EXPECT_TRUE(client.connected());
    client.send(get_request(uri));
    return client.read_reply();
  }
  // Cuts after the blank line that ends the headers, so the reply must contain one.
  static std::string body(const std::string& reply) {
    return reply.substr(reply.find("\r\n\r\n") + 4);
  }

  temp_folder folder;
  server_settings registry;
  // Port "0" lets the system pick a free port, which port() then reports. Declared last, the site
  // is destroyed first, while the folder and the registry it was started with still exist.
  html_interface site{"0", "127.0.0.1"};
};

TEST_F(web_front_end_test, fixed_pages_are_served) {
  const std::string root = get("/");
  // rfind with position 0 can match only at the start, so this tests the status line and not some
  // later text.
  EXPECT_EQ(root.rfind("HTTP/1.1 200", 0), 0u) << root;
  for (const char* frame :
       {"name=\"menu\" src=\"menu.htm\"", "name=\"top\" src=\"title.htm\"",
        "name=\"view\" src=\"info.htm\"", "<title>Vorn Relaykeeper</title>"}) {
    EXPECT_NE(root.find(frame), std::string::npos) << frame;
  }
  EXPECT_NE(get("/info.htm")
                .find("Welcome to Vorn Relaykeeper administrator</b></h3><br />"
                      "</center>"),
            std::string::npos);

  const std::string menu = body(get("/menu.htm"));
  std::size_t at = 0;
  for (const char* entry : {"/vorn/status.xml\" target=\"view\">Server Status<",
                            "/vorn/clients.xml\" target=\"view\">Out Streams<",
                            "/vorn/multicast_configuration.htm\" target=\"view\">Multicasts<",
                            "/vorn/configuration.htm\" target=\"view\">Configuration<",
                            "/vorn/events_log.htm\" target=\"view\">Events Log<", "<p>&nbsp;</p>",
                            "/vorn/about.htm\" target=\"view\">About...<"}) {
    const std::size_t found = menu.find(entry, at);
    EXPECT_NE(found, std::string::npos) << entry;
    // The next search begins at this hit, so the entries must also come in the listed order. After
    // a miss the position is npos and the later entries fail too; the first reported entry is the
    // one to look at.
    at = found;
  }
  const std::string css = get("/normal_ws.css");
  EXPECT_NE(css.find("Content-Type: text/css"), std::string::npos) << css;
  EXPECT_NE(get("/vorn/status.xsl").find("Content-Type: text/xml"), std::string::npos);
}

TEST_F(web_front_end_test, logos_come_from_memory_and_the_program_folder) {
  const std::string vorn = body(get("/vorn.png"));
  EXPECT_EQ(vorn.size(), logo_image::kSize);
  EXPECT_EQ(vorn.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  EXPECT_EQ(get("/logo.png").rfind("HTTP/1.1 500", 0), 0u);
  // A logo in the html subfolder must not count: the answer stays 500 until the file lies in the
  // program folder itself.
  write_text(folder.path() / "html" / "logo.png", "not this one");
  EXPECT_EQ(get("/logo.png").rfind("HTTP/1.1 500", 0), 0u);
  // An empty file is still a file: the reply turns from 500 to 200 with an empty body. It also
  // shows that the earlier failures are not remembered.
  write_text(folder.path() / "logo.png", "");
  const std::string empty = get("/logo.png");
  EXPECT_EQ(empty.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(body(empty), "");
}

TEST_F(web_front_end_test, stop_twice_and_then_destruction_shut_down_once) {
  // Read before stop(), because port() is 0 afterwards and the old number is needed to show that
  // nothing listens there.
  const uint16_t port = site.port();
  site.stop();
  // The second call must do no harm, and the fixture's destructor then meets a site that is
  // already stopped.
  site.stop();
  EXPECT_EQ(site.port(), 0);
  test_client client(port);
  EXPECT_FALSE(client.connected());
}

TEST(redirect_replies, texts_are_exact) {
  EXPECT_EQ(redirect_reply("/a.htm", 0, "").text(),
            "<html><head><meta http-equiv=\"refresh\" content=\"0;url=/a.htm\"></head>"
            "<body></body></html>");
  // A negative delay goes into the text unchanged, and the body's markup is inserted without
  // escaping.
  EXPECT_EQ(redirect_reply("/a.htm", -3, "<b>x</b>").text(),
            "<html><head><meta http-equiv=\"refresh\" content=\"-3;url=/a.htm\"></head>"
            "<body><b>x</b></body></html>");
  // Inside the address a raw & would begin another parameter, so it becomes %26 and the spaces
  // %20.
  EXPECT_EQ(redirect_error_reply("/a.htm", "bad & worse").text(),
            "<html><head><meta http-equiv=\"refresh\" content=\"0;url=/a.htm?err="
            "bad%20%26%20worse\"></head></html>");
  // A raw quote would end the content attribute early; as %22 it stays part of the message.
  EXPECT_EQ(redirect_message_reply("/a.htm", "all \"fine\"").text(),
            "<html><head><meta http-equiv=\"refresh\" content=\"0;url=/a.htm?msg="
            "all%20%22fine%22\"></head></html>");
}

}  // namespace
