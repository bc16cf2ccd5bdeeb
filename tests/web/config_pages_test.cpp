// The configuration form and its save action over a temporary configuration file.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/authorization_setting.h"
#include "config/db_setting.h"
#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/logging_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/qos_setting.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"
#include "http/html_get_params.h"
#include "http/request_handler.h"
#include "support/child_process.h"
#include "support/config_test_support.h"
#include "support/handler_fixture.h"
#include "support/test_client.h"
#include "web/config_file_writer.h"
#include "web/config_interface_resource.h"
#include "web/config_save_resource.h"
#include "web/html_interface.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_reply.h"
#include "config_pages_fixture.h"
#include "web_test_support.h"

namespace {

using namespace web_test;

// Built by redirect_reply itself, so the tests compare whole replies byte for byte without
// spelling out the markup. A save that refuses nothing must answer exactly this text.
const std::string kBackToForm = redirect_reply("/vorn/configuration.htm", 0, "").text();

// The "err" text of a redirect to the form, decoded; empty for a plain redirect.
std::string error_of(const std::string& reply) {
  // The value starts 5 characters after the match, the length of "?err=", and ends at the double
  // quote that closes the link. A quote inside the reason would have to arrive as %22, so it
  // cannot end the value early. With no closing quote the count is merely too large and substr
  // stops at the end of the reply.
  const std::size_t at = reply.find("?err=");
  if (at == std::string::npos) return "";
  std::string decoded;
  html_get_params::url_decode(reply.substr(at + 5, reply.find('"', at) - at - 5), decoded);
  return decoded;
}

TEST_F(config_pages_test, save_without_parameters_changes_nothing_and_rewrites_the_file) {
  // The comment is put into the file behind the registry's back. It can vanish only if the save
  // writes the file anew from the registry, even though the query names no key.
  write_text(config_file(), kFile + "<!-- a comment the rewrite drops -->\n");
  const std::vector<limits_setting> limits = settings::get_settings<limits_setting>();

  EXPECT_EQ(save(""), kBackToForm);
  EXPECT_EQ(saved_text().find("comment"), std::string::npos);
  EXPECT_NE(saved_text().find("<PASS>8613</PASS>"), std::string::npos);
  // The save has to replace the stored record with an equal one, neither dropping it nor adding a
  // second beside it.
  ASSERT_EQ(settings::get_settings<limits_setting>().size(), 1u);
  EXPECT_EQ(settings::give<limits_setting>().clients, limits[0].clients);
}

// Port lists are sorted; one that would leave the server deaf (port 0, no public port at
// all) is refused with a reason, as is a local address it could not bind.
TEST_F(config_pages_test, port_lists_are_sorted_and_a_bad_list_is_left_alone) {
  using ports = std::vector<uint16_t>;
  // clang-format off
  const struct {
    const char* name;
    const char* query;
    // The expected lists are the full state after the save. Where a list is left alone it reads
    // 2078, 2077, the order in kFile, which also shows that loading does not sort and only a save
    // does.
    ports public_ports;
    std::string public_ip;
    ports private_ports;
    // An empty text does not mean that the value was taken: a list with a piece that is not a
    // number, or a port over 65535, is dropped without a reason.
    std::string error;
  } cases[] = {
      {"sorted_duplicates_kept", "public.ports=2078%3B2077,%202077", {2077, 2077, 2078},
       "10.0.0.2", {2088}, ""},
      {"not_a_number_keeps_list", "public.ports=2079,x&public.local_ip=10.0.0.9", {2078, 2077},
       "10.0.0.9", {2088}, ""},
      {"over_16_bits_keeps_list", "public.ports=65536&public.local_ip=10.0.0.9", {2078, 2077},
       "10.0.0.9", {2088}, ""},
      {"signed_piece_keeps_list", "public.ports=2079,-2080&public.local_ip=10.0.0.9",
       {2078, 2077}, "10.0.0.9", {2088},
       "public.ports must be written without a sign; the value was ignored."},
      {"empty_private_empties", "private.ports=%20,", {2078, 2077}, "10.0.0.2", {}, ""},
      {"no_public_port", "public.ports=%20,&public.local_ip=10.0.0.9", {2078, 2077}, "10.0.0.9",
       {2088}, "public.ports must hold at least one port; the value was ignored."},
      {"port_zero", "public.ports=2079,0&private.ports=00", {2078, 2077}, "10.0.0.2", {2088},
       "public.ports must hold ports from 1 to 65535 only; the value was ignored. "
       "private.ports must hold ports from 1 to 65535 only; the value was ignored."},
      {"any_address", "public.local_ip=&private.local_ip=0.0.0.0", {2078, 2077}, "", {2088}, ""},
      {"not_an_address", "public.local_ip=eth0&public.ports=2079", {2079}, "10.0.0.2", {2088},
       "public.local_ip must be empty (any address) or an IPv4 address such as 192.168.1.10; "
       "the value was ignored."},
      {"short_address", "public.local_ip=10.1", {2078, 2077}, "10.0.0.2", {2088},
       "public.local_ip must be empty (any address) or an IPv4 address such as 192.168.1.10; "
       "the value was ignored."},
      {"same_list_is_stored_sorted", "public.ports=2078,2077&public.local_ip=1.2.3.4",
       {2077, 2078}, "1.2.3.4", {2088}, ""},
      {"every_separator", "private.ports=1/2.3%204;5:6%097%5C8,,9", {2078, 2077}, "10.0.0.2",
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts again from kFile, so a port list stored by one row cannot leak into the
    // expectations of the next.
    load(kFile);
    // The first row decodes to "2078;2077, 2077". Semicolon, comma and space all separate, which
    // gives three numbers, and sorting keeps the duplicate: 2077, 2077, 2078.
    EXPECT_EQ(error_of(save(c.query)), c.error);
    const auto public_if = settings::give<public_interface_setting>();
    EXPECT_EQ(public_if.ports, c.public_ports);
    // Many rows send a good address beside a bad port list, or the reverse. A refusal must stay
    // with its own key and let the rest of the query through.
    EXPECT_EQ(public_if.local_ip, c.public_ip);
    EXPECT_EQ(settings::give<private_interface_setting>().ports, c.private_ports);
  }
  // The stored list reaches the file in its sorted order.
  load(kFile);
  // The semicolon is sent unencoded here, so it must reach the port list as a separator and not
  // split the query as "&" does.
  save("public.ports=2079;2077");
  const std::string file = saved_text();
  EXPECT_NE(file.find("<PORT>2077</PORT><PORT>2079</PORT>"), std::string::npos) << file;
}

// A well-formed address that is none of the machine's opens no public port at the next
// start: it is refused with the machine's own addresses beside it, asked of the real system
// here. Any address (empty or 0.0.0.0) and one the machine has are taken; so is the stored
// address sent back unchanged, whatever it is.
TEST_F(config_pages_test, an_address_the_machine_does_not_have_is_refused) {
  // Built without the address check that the fixture passes in, so it falls back on the system's
  // addresses. It shares the fixture's registry, so the checks below read what it stored.
  config_save_resource real_saver{&registry};
  const auto save_real = [&](const std::string& query) {
    html_get_params params("/vorn/save_configuration.htm?" + query);
    std::string content;
    EXPECT_TRUE(real_saver(params, content)) << query;
    return error_of(content);
  };
  // Both addresses come from a block reserved for documentation, so no real machine should have
  // them.
  const std::string refused = save_real("public.local_ip=192.0.2.99&private.local_ip=192.0.2.98");
  for (const char* prefix : {"public.local_ip ", "private.local_ip "}) {
    const std::size_t at = refused.find(std::string(prefix) +
                                        "must be empty (any address) or an address of this "
                                        "machine (");
    ASSERT_NE(at, std::string::npos) << refused;
    // The search for the end starts at this key's own message, so the slice holds this key's
    // address list and not the one given for the other key.
    const std::size_t end = refused.find("); the value was ignored.", at);
    ASSERT_NE(end, std::string::npos) << refused;
    // Loopback is the one address that can be expected on whatever machine runs the test, so it
    // stands for the whole list.
    EXPECT_NE(refused.substr(at, end - at).find("127.0.0.1"), std::string::npos) << refused;
  }
  EXPECT_EQ(settings::give<public_interface_setting>().local_ip, "10.0.0.2");
  EXPECT_EQ(settings::give<private_interface_setting>().local_ip, "");
  // The search text is the common beginning of both refused addresses, so one look covers the two.
  EXPECT_EQ(saved_text().find("192.0.2.9"), std::string::npos);

  EXPECT_EQ(save_real("public.local_ip=10.0.0.2&private.local_ip=127.0.0.1"), "")
      << "the stored address unchanged, and one the machine has";
  EXPECT_EQ(settings::give<private_interface_setting>().local_ip, "127.0.0.1");
  EXPECT_EQ(save_real("public.local_ip=0.0.0.0&private.local_ip="), "");
  // Any address can be written in two ways, and the stored text stays as it was sent: the zeros
  // are not turned into an empty value.
  EXPECT_EQ(settings::give<public_interface_setting>().local_ip, "0.0.0.0");
}

TEST_F(config_pages_test, values_are_taken_or_refused_with_a_reason) {
  // These readers ask the registry anew at each call, so one reader serves a row twice: after the
  // save, and after the file has been parsed again.
  const auto clients = [] { return std::to_string(settings::give<limits_setting>().clients); };
  const auto web_port = [] { return std::to_string(settings::give<webserver_setting>().port); };
  const auto threads = [] {
    const threads_setting t = settings::give<threads_setting>();
    // The three counts are joined into one text so that a row also shows what happened to the
    // neighbours: "2,4,3" means io was refused, server was taken and vod was not touched.
    return std::to_string(t.io) + "," + std::to_string(t.server) + "," + std::to_string(t.vod);
  };
  const auto vod_path = [] { return settings::give<vod_setting>().path.string(); };
  const auto pass = [] { return settings::give<webserver_setting>().pass; };
  const auto id = [] { return settings::give<id_setting>().id.to_string(); };
  const auto db = [] { return settings::give<db_setting>().db_string; };
  const auto dll = [] { return settings::give<authorization_setting>().dll; };
  // The longest id that is taken. One character more, in the row id_over_128, leaves the old id in
  // place without a reason.
  const std::string id_128(128, 'i');

  const struct {
    const char* name;
    std::string query;
    std::function<std::string()> field;
    std::string value;
    // Reasons follow the order in which the save handles the sections, not the order of the query:
    // two_refusals sends ws.port first, yet the reason for threads.io leads.
    std::string error;
  } cases[] = {
      {"parent_folder", "vod.path=..%2Fvod", vod_path, "../vod", ""},
      {"empty_password_keeps_it", "ws.pass=", pass, "8613", ""},
      {"new_password", "ws.pass=n%26w", pass, "n&w", ""},
      {"web_port_0", "ws.port=0", web_port, "8080",
       "ws.port must be a port from 1 to 65535; the value was ignored."},
      {"web_port_signed", "ws.port=%2B81", web_port, "8080",
       "ws.port must be written without a sign; the value was ignored."},
      {"web_port_other_keys_applied", "ws.port=0&limits.clients=7", clients, "7",
       "ws.port must be a port from 1 to 65535; the value was ignored."},
      {"no_io_thread", "threads.io=0&threads.server=4", threads, "2,4,3",
       "threads.io must be at least 1; the value was ignored."},
      {"negative_vod_threads", "threads.vod=-3", threads, "2,1,3",
       "threads.vod must be at least 1; the value was ignored."},
      {"clients_minus", "limits.clients=-1", clients, "50",
       "limits.clients must be written without a sign; the value was ignored."},
      {"clients_plus", "limits.clients=%2B5", clients, "50",
       "limits.clients must be written without a sign; the value was ignored."},
      {"clients_not_a_number", "limits.clients=many", clients, "50", ""},
      {"clients_over_32_bits", "limits.clients=4294967296", clients, "50", ""},
      {"key_given_twice", "limits.clients=5&limits.clients=6", clients, "5", ""},
      {"control_character", "db.data=a%01b", db, "host=db",
       "db.data holds characters that the configuration file cannot hold; the value was "
       "ignored."},
      {"invalid_utf8", "auth.dll=%FF%FE", dll, "",
       "auth.dll holds characters that the configuration file cannot hold; the value was "
       "ignored."},
      {"nul_in_id", "id.id=a%00b", id, "relay",
       "id.id holds characters that the configuration file cannot hold; the value was ignored."},
      {"tab_and_line_feed_are_text", "db.data=a%09b%0Ac", db, "a\tb\nc", ""},
      {"id_of_128", "id.id=" + id_128, id, id_128, ""},
      {"id_over_128", "id.id=" + id_128 + "x", id, "relay", ""},
      {"empty_id", "id.id=", id, "", ""},
      {"unknown_keys", "limits.nothing=1&clients=2&limits=3", clients, "50", ""},
      {"two_refusals", "ws.port=0&threads.io=0", threads, "2,1,3",
       "threads.io must be at least 1; the value was ignored. "
       "ws.port must be a port from 1 to 65535; the value was ignored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(kFile);
    const std::string reply = save(c.query);
    EXPECT_EQ(error_of(reply), c.error);
    if (c.error.empty()) {
      // error_of also gives an empty text for a reply that is no redirect at all, so a row without
      // a reason must match the plain redirect in full.
      EXPECT_EQ(reply, kBackToForm);
    }
    // For clients_over_32_bits the value is 2^32, one more than 32 bits hold. A careless
    // conversion would wrap it to 0, while the row demands that 50 stays. For key_given_twice the
    // first value wins.
    EXPECT_EQ(c.field(), c.value);
    // What the registry holds is what the file holds.
    config_test::clear_registry();
    // The registry was just emptied, so the second look at the field can find only what the save
    // wrote. This catches a value that is right in memory but lost or changed on its way through
    // the file.
    registry.parse_file(config_file());
    EXPECT_EQ(c.field(), c.value);
  }
}

TEST_F(config_pages_test, values_with_quotes_markup_and_parent_folders_round_trip) {
  // The text holds the characters that could break out of XML text or a quoted HTML attribute,
  // behind a parent folder step that must not be resolved or cut.
  const std::string hostile = "../a'b\"<c>&d";
  // The apostrophe must be escaped too, because the form puts its values between single quotes.
  const std::string escaped = "../a&#39;b&quot;&lt;c&gt;&amp;d";
  // The ampersand has to be sent as %26, since a bare one would end the parameter and cut the
  // value short. The apostrophe may travel as it is.
  const std::string encoded = "..%2Fa'b%22%3Cc%3E%26d";
  save("vod.path=" + encoded + "&log.file=" + encoded + "&auth.init=" + encoded +
       "&db.data=" + encoded + "&id.id=" + encoded);

  config_test::clear_registry();
  registry.parse_file(config_file());
  EXPECT_EQ(settings::give<vod_setting>().path.string(), hostile);
  EXPECT_EQ(settings::give<logging_setting>().file.string(), hostile);
  EXPECT_EQ(settings::give<authorization_setting>().init_string, hostile);
  EXPECT_EQ(settings::give<db_setting>().db_string, hostile);
  EXPECT_EQ(settings::give<id_setting>().id.to_string(), hostile);

  const std::string page = form_page();
  for (const char* key : {"vod.path", "log.file", "auth.init", "db.data", "id.id"}) {
    // The closing quote is part of the search, so a value with something left over at its end
    // would not pass.
    EXPECT_NE(page.find(std::string("name='") + key + "' value='" + escaped + "'"),
              std::string::npos)
        << key;
  }
  EXPECT_EQ(page.find("<c>"), std::string::npos);
}

TEST_F(config_pages_test, a_file_that_cannot_be_written_is_reported_and_the_change_kept) {
  // A folder in the file's place cannot be replaced, not even by root.
  std::filesystem::remove(config_file());
  std::filesystem::create_directory(config_file());
  // The registry is changed before the file is written, and a failed write does not undo it. The
  // page therefore says that the file was not saved while the new value is already in force.
  EXPECT_EQ(error_of(save("limits.clients=7")), config_file_writer::kNotSaved);
  EXPECT_EQ(settings::give<limits_setting>().clients, 7u);
  // A refused value does not stop the write from being tried. Both reasons arrive in one text, the
  // refusal first and the failed write after it.
  EXPECT_EQ(error_of(save("ws.port=0")),
            "ws.port must be a port from 1 to 65535; the value was ignored. " +
                config_file_writer::kNotSaved);
}

// A read-only folder: a file the save may still write is written in place; one it may not
// is reported on the page, and the registry keeps the change. The folder binds only an
// unprivileged user, so the save runs in a child process as one.
TEST_F(config_pages_test, a_read_only_folder_is_reported_when_the_file_is_read_only_too) {
  constexpr uid_t kNobody = 65534;
  // An exit code apart from 0 and 1, so that the parent can tell "could not set up the case" from
  // a pass or a broken channel and skip the test instead of failing it.
  constexpr int kCannotTry = 77;
  const struct {
    const char* name;
    bool file_writable;
    std::string error;
  } cases[] = {
      {"writable_file", true, ""},
      {"read_only_file", false, config_file_writer::kNotSaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(kFile);
    if (::geteuid() == 0) {
      // Run as root, the file must belong to the user the child becomes, or the owner's mode bits
      // set below would not apply to the child. For the read-only case it stays with root, and
      // mode 0400 shuts the child out.
      ASSERT_EQ(::chown(config_file().c_str(), c.file_writable ? kNobody : 0,
                        c.file_writable ? kNobody : 0),
                0);
    }
    ASSERT_EQ(::chmod(config_file().c_str(), c.file_writable ? 0600 : 0400), 0);
    // Without write permission on the folder no new file can be made in it or renamed into place,
    // but a file already there can still be opened and written. This has to follow load, which
    // needs the folder writable.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    const child_result child = run_in_child([&](int channel) {
      // The group goes first: once the user is changed, the process no longer has the right to
      // change its group. Giving up root cannot be taken back, which is one more reason to do it
      // in a child.
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return kCannotTry;
      // Makes sure that the system gives the child the rights the row assumes. If it does not, for
      // example because a folder above is closed to this user, the case proves nothing and is
      // given up.
      if ((::access(config_file().c_str(), W_OK) == 0) != c.file_writable) return kCannotTry;
      const std::string error = error_of(save("limits.clients=7"));
      // The registry the child changes is its own copy, so the parent learns the outcome from this
      // text alone. A clean save answers "|7", and a failed write puts its reason before the bar.
      const std::string answer =
          error + "|" + std::to_string(settings::give<limits_setting>().clients);
      return ::write(channel, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())
                 ? 0
                 : 1;
    });
    // The modes are put back before the first check on the child's result, because a skip or a
    // failed assertion leaves the test at once and the temporary folder could then not be emptied.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(config_file().c_str(), 0600), 0);
    if (exited_with(child, kCannotTry)) GTEST_SKIP() << "no unprivileged user to save as";
    ASSERT_TRUE(exited_with(child, 0)) << child.output;
    EXPECT_EQ(child.output, c.error + "|7");
    // Compares two truths: the new number must be in the file when the file was writable, and must
    // be missing when it was not.
    EXPECT_EQ(saved_text().find("<CLIENTS>7</CLIENTS>") != std::string::npos, c.file_writable);
    // A save that tried to work through a temporary file must not leave it behind.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"relaykeeper-config.xml"}));
  }
}

TEST_F(config_pages_test, form_shows_every_row_in_order_with_its_current_value) {
  // Replaces the limits from kFile, so these three rows must show the registry's present values
  // and not those in the file.
  settings::set(limits_setting());  // 100, 1, 100000
  const std::string page = form_page();
  // The empty text of vod.allow and log.level is only a placeholder, since these are selection
  // lists and are checked further down. For ws.pass it is a real expectation: the stored password
  // is not sent to the browser.
  const char* const rows[][2] = {
      {"id.id", "relay"},
      {"db.data", "host=db"},
      {"vod.allow", ""},
      {"vod.path", "./vod"},
      {"log.level", ""},
      {"log.file", ""},
      {"limits.clients", "100"},
      {"limits.sources", "1"},
      {"limits.vodbitrate", "100000"},
      {"threads.io", "2"},
      {"threads.server", "1"},
      {"threads.vod", "3"},
      {"public.ports", "2078,2077"},
      {"public.local_ip", "10.0.0.2"},
      {"private.ports", "2088"},
      {"private.local_ip", ""},
      {"ws.port", "8080"},
      {"ws.pass", ""},
      {"auth.dll", ""},
      {"auth.init", "mode=1"},
      {"qos.max_latency", "6000"},
  };
  std::size_t at = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    const std::size_t found = page.find(std::string("id='") + row[0] + "' name='" + row[0] + "'");
    ASSERT_NE(found, std::string::npos);
    // The search runs from the start of the page, and the hit must lie beyond the previous row's,
    // which proves the order of the table.
    EXPECT_GT(found, at);
    at = found;
    if (std::string(row[0]) != "vod.allow" && std::string(row[0]) != "log.level") {
      // Skips the 7 characters of "value='" and compares one character more than the expected
      // text, the closing quote. So "100" does not match a field that holds "1000".
      EXPECT_EQ(page.compare(page.find("value='", found) + 7, std::strlen(row[1]) + 1,
                             std::string(row[1]) + "'"),
                0);
    }
  }
  EXPECT_NE(page.find("<tr><th>ID</th><td>Server ID</td><td><input type='text' id='id.id' "
                      "name='id.id' value='relay' style='border:none;text-align:center' readonly "
                      "ondblclick=\"makeEditable('id.id')\" /></td><td><input type='button' "
                      "id='id.idSave' value='Update' onclick=\"saveConfig('id.id')\" disabled />"
                      "</td></tr>\n"),
            std::string::npos);
  // The first cell is empty because the section's title stands only in its first row, here the one
  // for ws.port.
  EXPECT_NE(page.find("<tr><td></td><td>Password</td><td><input type='password' id='ws.pass' "
                      "name='ws.pass' value='' style='border:none;text-align:center' readonly "
                      "ondblclick=\"makeEditable('ws.pass')\" /></td><td><input type='button' "
                      "id='ws.passSave' value='Update' onclick=\"saveConfig('ws.pass')\" "
                      "disabled /></td></tr>\n"),
            std::string::npos);
  // ALLOW is 2 in kFile, so the option with value 2 alone is marked. A list reacts to onchange,
  // where the text fields wait for a double click.
  EXPECT_NE(page.find("<tr><th>VOD</th><td>Allow</td><td><SELECT id='vod.allow' "
                      "name='vod.allow' style='width:100%' size='1' "
                      "onchange=\"makeEditable('vod.allow')\"><OPTION value='0' >None</OPTION>"
                      "<OPTION value='1' >Streaming</OPTION><OPTION value='2' selected>Download"
                      "</OPTION><OPTION value='3' >Streaming+Download</OPTION></SELECT></td><td>"
                      "<input type='button' id='vod.allowSave' value='Update' "
                      "onclick=\"saveConfig('vod.allow')\" disabled /></td></tr>\n"),
            std::string::npos);
  // The levels begin at -1, the value in kFile, so the marked option is found by its value and not
  // by its position in the list.
  EXPECT_NE(page.find("<OPTION value='-1' selected>None</OPTION><OPTION value='0' >All</OPTION>"
                      "<OPTION value='1' >Debug</OPTION><OPTION value='2' >Info</OPTION>"
                      "<OPTION value='3' >Warning</OPTION><OPTION value='4' >Error</OPTION>"
                      "<OPTION value='5' >Fatal</OPTION></SELECT>"),
            std::string::npos);
  EXPECT_NE(page.find("<form action='/vorn/save_configuration.htm' method='post'><table>\n"),
            std::string::npos);
  EXPECT_NE(page.find("<link rel='stylesheet' type='text/css' href='/config_table_ws.css' />"),
            std::string::npos);
  const std::string end =
      "<tr><td></td><td></td><td></td><td align='right'><input type='submit' value='Update All' />"
      "</td></tr>\n</table></form></center></body></html>";
  // Compared at the very end of the page, so nothing may follow the closing tags.
  EXPECT_EQ(page.compare(page.size() - end.size(), end.size(), end), 0);

  // The password is nowhere in the page, and the row's script posts rather than navigates.
  EXPECT_EQ(page.find("8613"), std::string::npos);
  // This looks through the whole page, so even a label or note containing this word would fail the
  // test.
  EXPECT_EQ(page.find("location"), std::string::npos);
  EXPECT_NE(page.find("form.method = 'post';"), std::string::npos);
}

TEST_F(config_pages_test, form_shows_defaults_of_absent_sections_and_marks_no_unknown_option) {
  config_test::clear_registry();
  logging_setting logging;
  // The list offers -1 to 5. For a level outside it no option may be marked, as a marked one would
  // claim a value that is not stored.
  logging.level = 9;
  settings::set(logging);
  const std::string page = form_page();
  // The id is searched without its closing quote because its default is not a fixed text; the full
  // value is compared at the end. The last text can only come from vod.allow, since "None" has the
  // value -1 in the list of levels.
  for (const char* expected :
       {"name='id.id' value='", "name='vod.path' value='./vod'",
        "name='limits.clients' value='100'", "name='limits.vodbitrate' value='100000'",
        "name='threads.io' value='1'", "name='public.ports' value='2077'",
        "name='private.ports' value='2088'", "name='ws.port' value='4444'",
        "name='qos.max_latency' value='8000'", "<OPTION value='0' selected>None</OPTION>"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  const std::string level_row = page.substr(page.find("id='log.level'"));
  // Cut at the end of this list, so that a mark in another list could not be taken for one here.
  EXPECT_EQ(level_row.substr(0, level_row.find("</SELECT>")).find("selected"), std::string::npos);
  const std::string host = settings::give<id_setting>().id.to_string();
  EXPECT_NE(page.find("name='id.id' value='" + host + "'"), std::string::npos);
}

TEST_F(config_pages_test, form_shows_the_banner_and_the_notes_it_is_given) {
  EXPECT_EQ(form_page().find("You must restart"), std::string::npos);
  // The form holds the same server object, so it sees the flag at the next request without being
  // built again.
  server->restart = true;
  const std::string page =
      form_page("/vorn/configuration.htm?msg=saved&err=%3Cb%3E%27bad%27%26%22");
  const std::size_t banner = page.find(
      "<font color='red' size='+1'>You must restart the relaykeeper for the settings change to "
      "have effect.</font><br><br><br>");
  const std::size_t error =
      page.find("<font color='red'><br />&lt;b&gt;&#39;bad&#39;&amp;&quot;</font><br /><br />");
  const std::size_t message = page.find("saved<br /><br />");
  const std::size_t table = page.find("<form action=");
  ASSERT_NE(banner, std::string::npos);
  ASSERT_NE(error, std::string::npos) << page;
  ASSERT_NE(message, std::string::npos);
  // The order down the page is fixed: restart banner, message, error, then the table.
  EXPECT_LT(banner, message);
  EXPECT_LT(message, error);
  EXPECT_LT(error, table);
}

// A browser gives back Latin-1 bytes as U+FFFD and drops line breaks: "Update All" would store
// the changed text over the file's value, so such a field is shown but not submitted.
TEST_F(config_pages_test, values_the_form_would_change_are_shown_disabled) {
  vod_setting vod = settings::give<vod_setting>();
  // The byte E9 is a Latin-1 letter and, followed by a plain "o", is not valid UTF-8. The escape
  // ends at the "o" only because that is no hex digit; a letter from a to f there would become
  // part of the number.
  vod.path = "/mnt/vid\xE9o";
  settings::set(vod);
  db_setting db = settings::give<db_setting>();
  db.db_string = "host=db\nport=5432";
  settings::set(db);
  const std::string page = form_page();
  for (const char* id : {"vod.path", "db.data"}) {
    const std::size_t at = page.find(std::string("id='") + id + "'");
    ASSERT_NE(at, std::string::npos) << id;
    // Cut down to the field's own tag. The Update button in the same row is disabled as well and
    // would otherwise satisfy the check.
    const std::string field = page.substr(at, page.find("/>", at) - at);
    EXPECT_NE(field.find(" disabled"), std::string::npos) << field;
    EXPECT_EQ(field.find("ondblclick"), std::string::npos) << field;
  }
  const std::size_t at = page.find("id='log.file'");
  // The counterpart: a field whose value survives the browser must stay enabled, or the checks
  // above would pass on a form that disables everything.
  EXPECT_EQ(page.substr(at, page.find("/>", at) - at).find("disabled"), std::string::npos);
  EXPECT_NE(page.find("charset=utf-8"), std::string::npos);
}

TEST(config_interface_resource, ports_string_joins_without_spaces) {
  EXPECT_EQ(config_interface_resource::ports_string({}), "");
  EXPECT_EQ(config_interface_resource::ports_string({2078}), "2078");
  // The order is kept as given, without sorting or dropping, so the form shows the list as it is
  // stored.
  EXPECT_EQ(config_interface_resource::ports_string({2078, 2077, 0, 65535}), "2078,2077,0,65535");
}

TEST(config_save_resource_checker, a_section_chains_on_one_checker) {
  using checker = config_save_resource::checker;
  std::string text = "a";
  std::filesystem::path folder = "a/b";
  uint32_t number = 5;
  // Each call hands back something that can be called again, so one flag gathers the whole
  // section. Two equal values and one missing key leave it false.
  EXPECT_FALSE(checker()(std::map<std::string, std::string>{{"t", "a"}}, "t",
                         text)(std::map<std::string, uint32_t>{{"n", 5}}, "n", number)(
                   std::map<std::string, std::filesystem::path>{}, "p", folder)
                   .changed);
  // Paths compare by their text, which the file keeps.
  EXPECT_TRUE(
      checker()(std::map<std::string, std::filesystem::path>{{"p", "a//b"}}, "p", folder).changed);
  // As paths, "a/b" and "a//b" compare equal, because doubled separators do not count. A plain
  // path comparison would miss this edit and leave the old text in the file.
  EXPECT_EQ(folder.string(), "a//b");
  EXPECT_TRUE(checker()(std::map<std::string, uint32_t>{{"n", 6}}, "n", number).changed);
  EXPECT_EQ(number, 6u);
}

// Through the request handler: the save takes the form by POST from the site's own pages,
// and refuses a request another site makes the browser send.
TEST_F(config_pages_test, save_takes_a_posted_form_from_the_same_site_only) {
  using namespace http_test;
  request_handler handler(kRealm, kUser, kPassword, {});
  handler.add_resource("/vorn/save_configuration.htm",
                       std::make_shared<config_save_resource>(&registry));
  const auto post = [&](const std::string& origin, const std::string& body) {
    // Both requests carry the same valid login and the same host, so the origin is the one header
    // that can decide between them.
    request req = make_request("/vorn/save_configuration.htm",
                               {basic_auth(),
                                {"Host", "127.0.0.1:4444"},
                                {"Origin", origin},
                                {"Content-Type", "application/x-www-form-urlencoded"}},
                               "POST");
    req.content = body;
    reply rep;
    handler.handle_request(req, rep);
    return rep;
  };

  const reply foreign = post("http://evil.example", "limits.clients=7&ws.pass=stolen");
  EXPECT_EQ(foreign.status, reply::forbidden);
  // The refusal must come before the save runs: a status of forbidden with the limit already
  // changed would be no protection.
  EXPECT_EQ(settings::give<limits_setting>().clients, 50u);

  const reply own =
      post("http://127.0.0.1:4444", "limits.clients=7&ws.pass=n%2Bw+x&ws.port=8080");
  EXPECT_EQ(own.status, reply::ok);
  EXPECT_EQ(own.content, kBackToForm);
  EXPECT_EQ(settings::give<limits_setting>().clients, 7u);
  // Form encoding in both directions: %2B is a real plus sign and a bare plus is a space, so
  // "n%2Bw+x" becomes "n+w x".
  EXPECT_EQ(settings::give<webserver_setting>().pass, "n+w x");
  EXPECT_TRUE(config_save_resource(&registry).changes_state());
  EXPECT_FALSE(form.changes_state());
  EXPECT_FALSE(form.accepts_post());
}

// The front end serves both pages under their paths; the form's POST reaches the save.
TEST_F(config_pages_test, the_site_serves_the_form_and_takes_its_post) {
  using namespace http_test;
  // Port 0 lets the system pick a free port, so parallel runs do not collide. The clients ask the
  // site for the port it really got.
  html_interface site{"0", "127.0.0.1"};
  site.start(folder.path(), node_guid("relay"), kPassword, &registry, server);
  ASSERT_NE(site.port(), 0);
  {
    test_client client(site.port());
    ASSERT_TRUE(client.send(get_request("/vorn/configuration.htm")));
    const std::string page = client.read_reply();
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.find("name='limits.clients' value='50'"), std::string::npos);
  }
  // An empty password is what the form sends when that field is left alone, as the page never
  // shows the stored one. It must keep the old password, which the last check confirms.
  const std::string body = "limits.clients=9&ws.pass=";
  test_client client(site.port());
  ASSERT_TRUE(
      client.send("POST /vorn/save_configuration.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Origin: http://127.0.0.1\r\nAuthorization: Basic " +
                  credentials() +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body));
  const std::string reply = client.read_reply();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find(kBackToForm), std::string::npos);
  site.stop();
  EXPECT_EQ(settings::give<limits_setting>().clients, 9u);
  EXPECT_EQ(settings::give<webserver_setting>().pass, "8613");
}

// The HTTP thread stores LIMITS and VOD through the save while I/O threads read them for
// every request: no reader may see a record half written. The registry here has no file,
// so each save fails fast at the write and says so.
TEST(config_save_concurrency, readers_never_see_a_half_stored_record) {
  config_test::clear_registry();
  limits_setting equal;
  // Makes the two counts equal before the first read. The defaults, 100 and 1, differ and would be
  // counted as a torn record.
  equal.clients = equal.sources = 0;
  settings::set(equal);
  server_settings no_file;
  config_save_resource saver(&no_file);
  constexpr int kSaves = 300;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::promise<void> start;
  std::shared_future<void> go = start.get_future().share();
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // The future is captured by value so that each thread waits on its own copy, and the gate
    // holds the readers back until all of them exist. Everything else is captured by reference, so
    // the threads must be joined before this test returns.
    readers.emplace_back([&, go] {
      go.wait();
      while (!done.load(std::memory_order_acquire)) {
        const limits_setting limits = settings::give<limits_setting>();
        if (limits.clients != limits.sources) ++torn;
        const std::string path = settings::give<vod_setting>().path.string();
        // Until the first save is stored a reader sees the default "./vod", afterwards a path
        // below "/video/". Anything else would be a mix of two values.
        if (path != "./vod" && path.rfind("/video/", 0) != 0) ++torn;
        std::this_thread::yield();
      }
    });
  }
  start.set_value();
  for (int i = 1; i <= kSaves; ++i) {
    const std::string n = std::to_string(i);
    // Each save writes the same number to both limits, so any reader that finds them different has
    // seen two saves at once.
    html_get_params params("/vorn/save_configuration.htm?limits.clients=" + n +
                           "&limits.sources=" + n + "&vod.path=%2Fvideo%2F" + n);
    std::string content;
    saver(params, content);
  }
  done.store(true, std::memory_order_release);
  // Joining comes before the count is read, so that no reader can still add to it, and before the
  // captured locals go away.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  // All the writes to the file failed, yet the last save's number is in the registry: the change
  // is kept without a file.
  EXPECT_EQ(settings::give<limits_setting>().clients, unsigned(kSaves));
  // The settings are shared by the whole process, so they are emptied for the tests that run after
  // this one.
  config_test::clear_registry();
}

}  // namespace
