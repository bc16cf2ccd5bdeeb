// Loading relaykeeper-config.xml into the registry and saving the registry over it.

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/property_tree/xml_parser.hpp>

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
#include "config/public_interface_setting.h"
#include "config/pull_source_setting.h"
#include "config/push_source_setting.h"
#include "config/replace_file.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"
#include "support/child_process.h"
#include "support/config_test_support.h"

namespace {

using boost::property_tree::xml_parser_error;
using config_test::config_file_test;
using config_test::top_level_names;
using names = std::vector<std::string>;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Every section, in the order and the form the writer uses, so that loading it and saving it
// again must give the same bytes.
const std::string kFullFile =
    kDeclaration +
    "<ID>box-1</ID>"
    "<LOGGING><LEVEL>2</LEVEL><FILE>./log</FILE></LOGGING>"
    "<LIMITS><CLIENTS>50</CLIENTS><SOURCES>2</SOURCES><VODBITRATE>20000</VODBITRATE></LIMITS>"
    "<THREADS><IO>2</IO><SERVER>1</SERVER><VOD>3</VOD></THREADS>"
    "<AUTH><INIT-STRING>mode=1</INIT-STRING><DLL/></AUTH>"
    "<PUBLIC-INTERFACE><PORT>2077</PORT><PORT>2078</PORT><LOCAL-IP>10.0.0.2</LOCAL-IP>"
    "</PUBLIC-INTERFACE>"
    "<PRIVATE-INTERFACE><PORT>2088</PORT><LOCAL-IP/></PRIVATE-INTERFACE>"
    "<DB-STRING>host=db&amp;user=rk</DB-STRING>"
    "<VOD><PATH>/srv/video</PATH><ALLOW>3</ALLOW></VOD>"
    "<QOS><LATENCY>6000</LATENCY></QOS>"
    "<WEBSERVER><PORT>8080</PORT><IP>127.0.0.1</IP><PASS>8613</PASS><ADMIN-PASS>9147</ADMIN-PASS>"
    "</WEBSERVER>"
    "<CLUSTER><PUBLIC-HOST>rk.example</PUBLIC-HOST><LOCAL-IP>0.0.0.0</LOCAL-IP><IP>239.1.2.3</IP>"
    "<PORT>2090</PORT><TTL>4</TTL></CLUSTER>"
    "<CLOUD><PORT>2099</PORT></CLOUD>"
    "<PULL-SOURCE><ID>p1</ID><SOURCE-HOST>up.example</SOURCE-HOST><SOURCE-PORT>2077</SOURCE-PORT>"
    "<RECONNECT>false</RECONNECT></PULL-SOURCE>"
    "<PULL-SOURCE><ID>p2</ID><SOURCE-HOST/><SOURCE-PORT>0</SOURCE-PORT><RECONNECT>true</RECONNECT>"
    "</PULL-SOURCE>"
    "<PUSH-SOURCE><ID>live</ID></PUSH-SOURCE>"
    "<MULTICAST-CHANNEL><ID>m1</ID><HOST>239.0.0.1</HOST><PORT>5000</PORT><TTL>2</TTL>"
    "</MULTICAST-CHANNEL>"
    "<MULTICAST-CHANNEL><ID>m2</ID><HOST>239.0.0.2</HOST><PORT>5002</PORT><TTL>1</TTL>"
    "</MULTICAST-CHANNEL>"
    "<LOCALTS-SOURCE><ID>ts1</ID><PORT>1234</PORT><LOCAL-IP>10.0.0.2</LOCAL-IP>"
    "<MULTICAST>239.0.0.9</MULTICAST><BITRATE>4000000</BITRATE><CLEAN-NULL>true</CLEAN-NULL>"
    "<ENC-TYPE>aes</ENC-TYPE><ENC-KEY>k&lt;&gt;y</ENC-KEY></LOCALTS-SOURCE>"
    "<LOCALTS-CLIENT><ID>node-9</ID><CHANNEL-ID>m1</CHANNEL-ID><HOST>10.0.0.9</HOST>"
    "<PORT>6000</PORT><LOCAL-IP/><TTL>1</TTL></LOCALTS-CLIENT>";

const names kAllSections = {"ID",
                            "LOGGING",
                            "LIMITS",
                            "THREADS",
                            "AUTH",
                            "PUBLIC-INTERFACE",
                            "PRIVATE-INTERFACE",
                            "DB-STRING",
                            "VOD",
                            "QOS",
                            "WEBSERVER",
                            "CLUSTER",
                            "CLOUD",
                            "PULL-SOURCE",
                            "PULL-SOURCE",
                            "PUSH-SOURCE",
                            "MULTICAST-CHANNEL",
                            "MULTICAST-CHANNEL",
                            "LOCALTS-SOURCE",
                            "LOCALTS-CLIENT"};

TEST_F(config_file_test, FullFileSavesBackByteForByte) {
  load(kFullFile);
  EXPECT_EQ(settings::give<id_setting>().id.to_string(), "box-1");
  EXPECT_EQ(settings::give<db_setting>().db_string, "host=db&user=rk");
  EXPECT_EQ(settings::get_settings<localts_source_setting>().at(0).enc_key, "k<>y");
  EXPECT_EQ(top_level_names(kFullFile), kAllSections);

  write_text(config_file(), "overwritten");
  EXPECT_TRUE(registry.dump_file());
  EXPECT_EQ(saved_text(), kFullFile);
}

TEST_F(config_file_test, AwkwardValuesReadBackUnchanged) {
  load("");
  webserver_setting web;
  web.pass = "  p a&ss<>\"' ";
  web.admin_pass = "   ";
  settings::set(web);
  authorization_setting auth;
  auth.init_string = "line\nbreak\ttab";
  settings::set(auth);
  db_setting db;
  db.db_string = "";
  settings::set(db);
  logging_setting logging;
  logging.file = "./log";
  settings::set(logging);
  registry.dump_file();

  config_test::clear_registry();
  registry.parse_file(config_file());
  EXPECT_EQ(settings::give<webserver_setting>().pass, web.pass);
  EXPECT_EQ(settings::give<webserver_setting>().admin_pass, web.admin_pass);
  EXPECT_EQ(settings::give<authorization_setting>().init_string, auth.init_string);
  ASSERT_TRUE(settings::get<db_setting>());
  EXPECT_EQ(settings::get<db_setting>()->db_string, "");
  EXPECT_EQ(settings::give<logging_setting>().file, "./log");
}

TEST_F(config_file_test, SectionsAreWrittenInTheFixedOrder) {
  load(
      "<?xml version=\"1.0\"?>\n"
      "<!-- operator's note -->\n"
      "<MULTICAST-CHANNEL>\n  <ID>m</ID>\n  <HOST>h</HOST>\n  <PORT>1</PORT>\n"
      "</MULTICAST-CHANNEL>\n"
      "<UNKNOWN><X>1</X></UNKNOWN>\n"
      "<WEBSERVER attr=\"1\"><PORT>8080</PORT></WEBSERVER>\n"
      "<LIMITS>\n  <CLIENTS>3</CLIENTS>\n</LIMITS>\n"
      "<ID>box</ID>\n");
  registry.dump_file();
  const std::string saved = saved_text();
  EXPECT_EQ(saved.rfind(kDeclaration, 0), 0u);
  EXPECT_EQ(top_level_names(saved), (names{"ID", "LIMITS", "WEBSERVER", "MULTICAST-CHANNEL"}));
  EXPECT_EQ(saved.find("operator"), std::string::npos);
  EXPECT_EQ(saved.find("attr"), std::string::npos);
  EXPECT_EQ(settings::give<limits_setting>().clients, 3u);
}

TEST_F(config_file_test, OnlyTheSectionsPresentAreLoadedAndSaved) {
  load("<LIMITS><CLIENTS>9</CLIENTS></LIMITS>");
  EXPECT_TRUE(settings::get<limits_setting>());
  EXPECT_FALSE(settings::get<id_setting>());
  EXPECT_FALSE(settings::get<vod_setting>());
  EXPECT_EQ(settings::give<vod_setting>().path, "./vod");
  registry.dump_file();
  EXPECT_EQ(saved_text(), kDeclaration +
                              "<LIMITS><CLIENTS>9</CLIENTS><SOURCES>1</SOURCES>"
                              "<VODBITRATE>0</VODBITRATE></LIMITS>");
}

TEST_F(config_file_test, EmptyValueIsAnEmptyElement) {
  load("<LOGGING><LEVEL>1</LEVEL></LOGGING>");
  registry.dump_file();
  EXPECT_EQ(saved_text(), kDeclaration + "<LOGGING><LEVEL>1</LEVEL><FILE/></LOGGING>");
}

TEST_F(config_file_test, SecondElementOfASingleSectionIsDropped) {
  load("<ID>first</ID><ID>second</ID>");
  EXPECT_EQ(settings::give<id_setting>().id.to_string(), "first");
  registry.dump_file();
  EXPECT_EQ(saved_text(), kDeclaration + "<ID>first</ID>");
}

TEST_F(config_file_test, WrapperRootLoadsNothing) {
  load("<CONFIG><LIMITS><CLIENTS>9</CLIENTS></LIMITS><ID>x</ID></CONFIG>");
  EXPECT_FALSE(settings::get<limits_setting>());
  EXPECT_FALSE(settings::get<id_setting>());
  EXPECT_EQ(settings::give<limits_setting>().clients, 100u);

  settings::set(settings::give<limits_setting>());
  registry.dump_file();
  EXPECT_EQ(top_level_names(saved_text()), (names{"LIMITS"}));
}

TEST_F(config_file_test, RepeatedSectionKeepsTheLastOfOneIdentity) {
  load(
      "<MULTICAST-CHANNEL><ID>a</ID><HOST>first</HOST><PORT>1</PORT></MULTICAST-CHANNEL>"
      "<MULTICAST-CHANNEL><ID>bad</ID><PORT>1</PORT></MULTICAST-CHANNEL>"
      "<MULTICAST-CHANNEL><ID>b</ID><HOST>b</HOST><PORT>2</PORT></MULTICAST-CHANNEL>"
      "<MULTICAST-CHANNEL><ID>a</ID><HOST>second</HOST><PORT>3</PORT></MULTICAST-CHANNEL>");
  const auto channels = settings::get_settings<multicast_channel_setting>();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].host, "b");
  EXPECT_EQ(channels[1].host, "second");
  EXPECT_EQ(channels[1].port, 3);

  registry.dump_file();
  EXPECT_EQ(saved_text(),
            kDeclaration +
                "<MULTICAST-CHANNEL><ID>b</ID><HOST>b</HOST><PORT>2</PORT><TTL>1</TTL>"
                "</MULTICAST-CHANNEL>"
                "<MULTICAST-CHANNEL><ID>a</ID><HOST>second</HOST><PORT>3</PORT><TTL>1</TTL>"
                "</MULTICAST-CHANNEL>");
}

TEST_F(config_file_test, UnreadableFileReachesTheCallerAndLoadsNothing) {
  load("<LIMITS><CLIENTS>9</CLIENTS></LIMITS>");
  registry.dump_file();
  const std::string saved = saved_text();
  const struct {
    const char* what;
    const char* text;  // null: no file at all, or a folder when folder is set
    bool folder = false;
  } cases[] = {
      {"text outside every element", "<VOD><ALLOW>3</ALLOW></VOD>junk"},
      {"element not closed", "<VOD><ALLOW>3</ALLOW>"},
      {"mismatched end tag", "<VOD><ALLOW>3</VOD>"},
      {"missing file", nullptr},
      {"a folder in place of the file", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto other = folder.file("other.xml");
    std::filesystem::remove_all(other);
    if (c.text != nullptr) write_text(other, c.text);
    if (c.folder) std::filesystem::create_directory(other);
    EXPECT_THROW(registry.parse_file(other), xml_parser_error);
    EXPECT_FALSE(settings::get<vod_setting>());
  }
  // The failed loads did not change the file the registry saves to.
  write_text(config_file(), "");
  registry.dump_file();
  EXPECT_EQ(saved_text(), saved);
}

TEST(ConfigFileSave, WithoutALoadThereIsNoFileToWrite) {
  server_settings fresh;
  try {
    fresh.dump_file();
    FAIL() << "saved without a file";
  } catch (const xml_parser_error& e) {
    EXPECT_EQ(e.message(), "cannot open file");
  }
}

// Limits the size of files this process may write, as a full disk would.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    m_previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_previous);
    rlimit limited = m_previous;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previous_handler);
  }

 private:
  rlimit m_previous{};
  void (*m_previous_handler)(int);
};

TEST_F(config_file_test, FailedSaveLeavesTheOldFileByteForByte) {
  load(kFullFile);
  const std::string before = saved_text();
  multicast_channel_setting extra;
  extra.id = stream_guid("extra");
  extra.host = std::string(4096, 'h');
  settings::set(extra);
  {
    file_size_limit limit(1024);
    EXPECT_THROW(registry.dump_file(), xml_parser_error);
  }
  EXPECT_EQ(saved_text(), before);
  EXPECT_EQ(folder.names(), (names{"relaykeeper-config.xml"}));  // no stray new file
}

TEST_F(config_file_test, ValueWithANulByteIsRefused) {
  load(kFullFile);
  webserver_setting web = settings::give<webserver_setting>();
  web.pass = std::string("a\0b", 3);
  settings::set(web);
  EXPECT_THROW(registry.dump_file(), xml_parser_error);
  EXPECT_EQ(saved_text(), kFullFile);
}

// A character reference to NUL reads as a NUL character, which a save refuses to write; such
// text is unreadable like any other bad text, so that what was read saves and reads back.
TEST_F(config_file_test, NulCharacterReferenceIsUnreadableText) {
  struct named_case {
    const char* name;
    std::string file;
    std::string saved;  // after the declaration
  };
  const named_case cases[] = {
      {"required_value_drops_the_record",
       "<MULTICAST-CHANNEL><ID>a</ID><HOST>239.1.1&#0;.1</HOST><PORT>5000</PORT><TTL>1</TTL>"
       "</MULTICAST-CHANNEL>"
       "<MULTICAST-CHANNEL><ID>b</ID><HOST>239.1.1.2</HOST><PORT>5002</PORT><TTL>2</TTL>"
       "</MULTICAST-CHANNEL>",
       "<MULTICAST-CHANNEL><ID>b</ID><HOST>239.1.1.2</HOST><PORT>5002</PORT><TTL>2</TTL>"
       "</MULTICAST-CHANNEL>"},
      {"optional_value_takes_its_default",
       "<WEBSERVER><PORT>8080</PORT><IP>127.0.0.1</IP><PASS>x&#0;y</PASS>"
       "<ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>",
       "<WEBSERVER><PORT>8080</PORT><IP>127.0.0.1</IP><PASS/><ADMIN-PASS>9147</ADMIN-PASS>"
       "</WEBSERVER>"},
      {"section_value", "<DB-STRING>&#0;</DB-STRING>", ""},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    config_test::clear_registry();
    load(kDeclaration + c.file);
    ASSERT_NO_THROW(registry.dump_file());
    const std::string saved = saved_text();
    EXPECT_EQ(saved, kDeclaration + c.saved);
    config_test::clear_registry();
    registry.parse_file(config_file());
    registry.dump_file();
    EXPECT_EQ(saved_text(), saved);
  }
}

// Found by the configuration fuzzer (fuzz/corpus/config_reader_fuzzer/nul_reference): the
// empty character reference reads as a NUL character too.
TEST_F(config_file_test, FuzzedChannelWithANulReferenceIsNotLoaded) {
  const std::string bytes = "<MULTICAST-CHANNEL><ID/><HOST>&#;</><PORT>0</></>";
  ASSERT_EQ(bytes.size(), 49u);
  load(bytes);
  EXPECT_TRUE(settings::get_settings<multicast_channel_setting>().empty());
  ASSERT_NO_THROW(registry.dump_file());
  EXPECT_EQ(saved_text(), kDeclaration);
}

TEST_F(config_file_test, SaveIntoAVanishedFolderFails) {
  load(kFullFile);
  std::filesystem::remove_all(folder.path());
  EXPECT_THROW(registry.dump_file(), xml_parser_error);
}

TEST_F(config_file_test, SaveThroughALinkReplacesTheFileItPointsTo) {
  // A board keeps its configuration on persistent storage and links to it from the folder
  // the server starts in; a save must reach that file, not put a new one in place of the link.
  const temp_folder storage;
  const auto stored = storage.file("relaykeeper-config.xml");
  write_text(stored, kFullFile);
  std::filesystem::create_symlink(stored, config_file());
  registry.parse_file(config_file());

  limits_setting limits = settings::give<limits_setting>();
  limits.clients = 7;
  settings::set(limits);
  registry.dump_file();

  EXPECT_TRUE(std::filesystem::is_symlink(config_file()));
  EXPECT_NE(read_text(stored).find("<CLIENTS>7</CLIENTS>"), std::string::npos);
  EXPECT_EQ(storage.names(), (names{"relaykeeper-config.xml"}));
  EXPECT_EQ(folder.names(), (names{"relaykeeper-config.xml"}));
}

TEST_F(config_file_test, SavedFileIsReadableByItsOwnerOnly) {
  load(kFullFile);
  ::chmod(config_file().c_str(), 0644);
  registry.dump_file();
  struct stat info {};
  ASSERT_EQ(::stat(config_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A file that cannot be renamed over (mounted on its own: EBUSY; another file system:
// EXDEV; a folder that refuses the change) is written in place, cut to the new length, and
// nothing is left beside it. Any other failure of the rename keeps the old file.
TEST_F(config_file_test, FileThatCannotBeRenamedOverIsWrittenInPlace) {
  const struct {
    const char* name;
    rename_step rename;
    bool written;
  } cases[] = {
      {"busy", [](const char*, const char*) { return errno = EBUSY, -1; }, true},
      {"other_file_system", [](const char*, const char*) { return errno = EXDEV, -1; }, true},
      {"read_only", [](const char*, const char*) { return errno = EROFS, -1; }, true},
      {"no_permission", [](const char*, const char*) { return errno = EACCES, -1; }, true},
      {"io_error", [](const char*, const char*) { return errno = EIO, -1; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(config_file(), kFullFile);
    if (c.written) {
      replace_file(config_file(), "<ID>new</ID>", c.rename);
      EXPECT_EQ(saved_text(), "<ID>new</ID>");
    } else {
      EXPECT_THROW(replace_file(config_file(), "<ID>new</ID>", c.rename), xml_parser_error);
      EXPECT_EQ(saved_text(), kFullFile);
    }
    EXPECT_EQ(folder.names(), (names{"relaykeeper-config.xml"}));
  }
}

mode_t mode_of(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Makes every fsync of this process fail with EIO, as a disk that lost the written data
// reports it. False where the system has no seccomp filters (an emulator).
bool fail_every_sync() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A folder that takes no new file while the file itself may be written: the save reaches
// the file, in place. Where a size limit (as a full disk would) leaves room for the old text
// but not for the new one, the save fails before it has written anything; where the written
// text does not reach the disk, the old text is put back. Either way the file keeps its text
// and its mode. The folder's permission bits bind only an unprivileged user, so the save runs
// in a child process as one.
TEST_F(config_file_test, ReadOnlyFolderWithAWritableFileIsSavedInPlace) {
  constexpr uid_t kNobody = 65534;
  constexpr int kCannotTry = 77;
  const struct {
    const char* name;
    rlim_t size_limit;  // 0: none
    bool sync_fails;
    bool saved;
  } cases[] = {
      {"room", 0, false, true},
      {"no room", kFullFile.size() + 512, false, false},
      {"written text lost", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_test::clear_registry();
    load(kFullFile);
    multicast_channel_setting extra;
    extra.id = stream_guid("extra");
    extra.host = std::string(4096, 'h');
    settings::set(extra);
    ASSERT_EQ(::chmod(config_file().c_str(), 0644), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(config_file().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);

    const child_result child = run_in_child([&](int channel) {
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return kCannotTry;
      if (::access(config_file().c_str(), W_OK) != 0) return kCannotTry;
      if (c.size_limit != 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.size_limit, c.size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kCannotTry;
      }
      if (c.sync_fails && !fail_every_sync()) return kCannotTry;
      try {
        registry.dump_file();
        return 0;
      } catch (const std::exception& e) {
        const ssize_t ignored = ::write(channel, e.what(), std::strlen(e.what()));
        (void)ignored;
        return 1;
      }
    });
    ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
    if (exited_with(child, kCannotTry)) GTEST_SKIP() << "no unprivileged user to save as";
    if (c.saved) {
      ASSERT_TRUE(exited_with(child, 0)) << child.output;
      EXPECT_NE(saved_text().find("<ID>extra</ID>"), std::string::npos);
      EXPECT_EQ(mode_of(config_file()), 0600u);
    } else {
      EXPECT_TRUE(exited_with(child, 1));
      EXPECT_NE(child.output.find(": write error"), std::string::npos) << child.output;
      EXPECT_EQ(saved_text(), kFullFile);
      EXPECT_EQ(mode_of(config_file()), 0644u);
    }
    EXPECT_EQ(folder.names(), (names{"relaykeeper-config.xml"}));
  }
}

// The rename that a file mounted on its own answers with.
int busy_rename(const char*, const char*) { return errno = EBUSY, -1; }

// A text longer than kFullFile, so that writing it in place needs more room.
const std::string kLongerFile =
    kFullFile + "<DB-STRING>" + std::string(8192, 'x') + "</DB-STRING>";

// As a container mounts its configuration: the file alone, bind-mounted from a disk that is
// full. The save must fall back to writing in place, find no room, and keep the old text.
// Mounts need a mount namespace of their own, so the save runs in a child process in one.
TEST_F(config_file_test, SingleFileMountOnAFullDiskKeepsTheOldFile) {
  constexpr int kCannotTry = 77;
  load(kFullFile);
  multicast_channel_setting extra;
  extra.id = stream_guid("extra");
  extra.host = std::string(8192, 'h');
  settings::set(extra);
  const std::filesystem::path disk = folder.file("disk");
  std::filesystem::create_directory(disk);
  const std::filesystem::path stored = disk / "relaykeeper-config.xml";

  const child_result child = run_in_child([&](int channel) {
    auto failed = [channel](const std::string& what) {
      const ssize_t ignored = ::write(channel, what.data(), what.size());
      (void)ignored;
      return 1;
    };
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
      return kCannotTry;
    try {
      write_text(stored, kFullFile);
      ::chmod(stored.c_str(), 0644);
      if (::mount(stored.c_str(), config_file().c_str(), nullptr, MS_BIND, nullptr) != 0)
        return kCannotTry;
      {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), page.size())) filler.flush();
      }
      try {
        registry.dump_file();
        return failed("saved on a full disk");
      } catch (const xml_parser_error& e) {
        if (e.message() != "write error") return failed("error: " + e.message());
      }
      if (read_text(config_file()) != kFullFile) return failed("the old text is lost");
      if (mode_of(config_file()) != 0644) return failed("the mode changed");
      if (folder.names() != names{"disk", "relaykeeper-config.xml"})
        return failed("a copy was left beside the file");

      // With room again, the same save goes through, in place.
      std::filesystem::remove(disk / "filler");
      registry.dump_file();
      if (read_text(stored).find("<ID>extra</ID>") == std::string::npos)
        return failed("the save with room did not reach the file");
      if (mode_of(stored) != 0600) return failed("the saved file is not the owner's alone");
      return 0;
    } catch (const std::exception& e) {
      return failed(e.what());
    }
  });
  if (exited_with(child, kCannotTry)) GTEST_SKIP() << "no mount namespace to make a full disk in";
  EXPECT_TRUE(exited_with(child, 0)) << child.output;
}

// How a run of a traced child ended.
enum class traced_end { killed, finished, cannot_trace };

// Runs body in a child process that is killed as it enters its kill_at-th system call, counted
// from the start of body; finished when body returned first. Needs ptrace, which an emulator
// or a locked-down machine may not offer.
traced_end run_killed_at_call(int kill_at, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return traced_end::cannot_trace;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
    ::raise(SIGSTOP);
    _exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  auto give_up = [&] {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return traced_end::cannot_trace;
  };
  if (!WIFSTOPPED(status)) return traced_end::cannot_trace;
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    return give_up();
  int calls = 0;
  int pass_on = 0;  // a signal the child got, handed on to it
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, pass_on) != 0) return give_up();
    pass_on = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) return traced_end::finished;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_on = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return give_up();
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && ++calls == kill_at) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return traced_end::killed;
    }
  }
}

boost::property_tree::ptree read_document(const std::string& text) {
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree, 0);
  return tree;
}

// A save in place killed at any of its steps: the file must read as the old text or the new
// one, never as neither, for a new text longer and one shorter than the old. The process is
// killed as it enters each system call in turn (between the write and the cut to length among
// them), so every point between two of its steps is tried.
TEST_F(config_file_test, InPlaceSaveKilledAtAnyStepLeavesAReadableFile) {
  const std::string shorter = kDeclaration + "<ID>new</ID>";
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"growing", kFullFile, kLongerFile},
      {"shrinking", kFullFile, shorter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::property_tree::ptree before = read_document(c.before);
    const boost::property_tree::ptree after = read_document(c.after);
    int kills = 0;
    for (int call = 1;; ++call) {
      ASSERT_LT(call, 1000) << "the save never finished";
      write_text(config_file(), c.before);
      const traced_end end = run_killed_at_call(call, [&] {
        replace_file(config_file(), c.after, busy_rename);
        return 0;
      });
      if (end == traced_end::cannot_trace) GTEST_SKIP() << "no ptrace to kill the save with";
      const std::string text = saved_text();
      boost::property_tree::ptree read;
      ASSERT_NO_THROW(read = read_document(text)) << "killed at call " << call;
      EXPECT_TRUE(read == before || read == after) << "killed at call " << call;
      if (end == traced_end::finished) {
        EXPECT_EQ(text, c.after);
        break;
      }
      ++kills;
    }
    EXPECT_GT(kills, 10);
  }
}

// A save cut short by a crash leaves its new file beside the configuration, passwords and
// all; the next load and the next save remove such files, and only such files.
TEST_F(config_file_test, CopiesLeftByAnInterruptedSaveAreRemoved) {
  const names kept = {".other.xml.a1B2c3", ".relaykeeper-config.xml.a1B2c3d",
                      ".relaykeeper-config.xml.bak", "relaykeeper-config.xml"};
  for (const std::string& name : kept) write_text(folder.file(name), "kept");
  write_text(folder.file(".relaykeeper-config.xml.a1B2c3"), "<PASS>8613</PASS>");
  load(kFullFile);
  EXPECT_EQ(folder.names(), kept);

  write_text(folder.file(".relaykeeper-config.xml.Zz9Zz9"), "<PASS>8613</PASS>");
  registry.dump_file();
  EXPECT_EQ(folder.names(), kept);
}

}  // namespace
