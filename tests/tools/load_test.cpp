// The benchmark's load receiver: its command line, its pieces that need no server, and a
// fleet download against the scripted server.
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.h"
#include "support/temp_folder.h"
#include "tools/load/load_cli.h"
#include "tools/load/load_runs.h"
#include "tools/load/log_lines.h"
#include "tools/load/process_usage.h"
#include "tools/load/send_ceiling.h"
#include "tools/load/status_client.h"
#include "tools/load/syscall_counter.h"

namespace {

using rk_tools::load_cli;
using rk_tools::load_cli_options;
using mode = load_cli_options::mode;

// Each row is parsed into a new options object. An accepted row must name the right measurement,
// and a refused row must leave a text in error. The second half then parses one long command line
// and checks where its values land. Values refused here include zero sessions, a negative window,
// a host name in place of an address, and a file name that starts like an option.
TEST(LoadCli, ParsesEachMeasurementAndRefusesWhatMakesNoSense) {
  struct named_case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    // Compared only when ok is true; in a refused row this value is not looked at.
    mode what;
  };
  // clang-format off
  const named_case cases[] = {
      {"play", {"--play", "a.ts", "--sessions", "50", "--server", "127.0.0.1:9", "--server-pid", "7"},
       true, mode::play},
      {"idle", {"--idle", "a.ts"}, true, mode::idle},
      {"download", {"--download", "f", "--compare", "f"}, true, mode::download},
      {"losing packets", {"--play", "a.ts", "--lose-every", "50"}, true, mode::play},
      {"losing every packet", {"--play", "a.ts", "--lose-every", "1"}, false, mode::play},
      {"set-up", {"--set-up", "f", "--seconds", "2.5"}, true, mode::set_up},
      {"status", {"--status", "/api/status", "--web", "4444", "--password", "x"}, true, mode::status},
      {"ceiling", {"--ceiling", "--seconds", "1"}, true, mode::ceiling},
      {"feed", {"--feed", "a.ts", "--input-port", "5000", "--output-port", "6000",
                "--peer-pids", "12,13"}, true, mode::feed},
      {"nothing to measure", {"--sessions", "2"}, false, mode::none},
      {"two measurements", {"--play", "a", "--ceiling"}, false, mode::play},
      {"feed without ports", {"--feed", "a.ts"}, false, mode::feed},
      {"no port", {"--play", "a", "--server", "127.0.0.1"}, false, mode::play},
      {"not an address", {"--play", "a", "--server", "host:1"}, false, mode::play},
      {"no sessions", {"--play", "a", "--sessions", "0"}, false, mode::play},
      {"negative window", {"--play", "a", "--seconds", "-1"}, false, mode::play},
      {"bad pid list", {"--feed", "a", "--peer-pids", "1,x"}, false, mode::feed},
      {"missing value", {"--play"}, false, mode::none},
      {"unknown", {"--loud", "1"}, false, mode::none},
      {"option for a file to compare", {"--download", "f", "--compare", "--help"}, false,
       mode::download},
      {"option for a file to feed", {"--feed", "-x", "--input-port", "5000", "--output-port",
                                     "6000"}, false, mode::feed},
  };
  // clang-format on
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that no option set by one row is still there for the next.
    load_cli_options o;
    std::string error;
    EXPECT_EQ(c.ok, load_cli::parse(c.args, o, error)) << error;
    if (c.ok)
      EXPECT_EQ(c.what, o.what);
    else
      EXPECT_FALSE(error.empty());
  }
  load_cli_options o;
  std::string error;
  // The fields below mean nothing if the parse failed, so this stops the test instead of going on.
  ASSERT_TRUE(load_cli::parse({"--play", "a.ts", "--sessions", "50", "--server", "127.0.0.2:2077",
                               "--server-pid", "7", "--seconds", "3", "--warm-up", "0",
                               "--lose-every", "50", "--log-folder", "run/log"},
                              o, error));
  EXPECT_EQ(50, o.load.lose_every);
  EXPECT_EQ("run/log", o.load.log_folder);
  EXPECT_EQ(50, o.load.sessions);
  EXPECT_EQ(7, o.load.server_pid);
  EXPECT_EQ(3.0, o.load.seconds);
  // A warm-up of zero is accepted, unlike zero sessions, which the table above refuses.
  EXPECT_EQ(0.0, o.load.warm_up_seconds);
  // The port is kept in network byte order, ready for a socket call: 2077 is 0x081D, stored as the
  // bytes 08 1D.
  EXPECT_EQ(htons(2077), o.load.server.sin_port);
  EXPECT_EQ(htonl(0x7F000002), o.load.server.sin_addr.s_addr);
}

// Every file of the folder counts, a last line without its end does not, and a folder that
// cannot be read says so.
TEST(LogLines, CountsTheLineEndsOfEveryFileInTheFolder) {
  temp_folder folder;
  // Built while the folder is still empty and asked again after the files appear: 0, then 3. The
  // count must therefore come from the folder as it is at each call.
  const rk_tools::log_lines log(folder.path());
  EXPECT_EQ(log.count(), 0);
  folder.write("a.log", "one\ntwo\n");
  // One line of 100000 characters checks that a long line counts once, however the file is read in
  // pieces.
  folder.write("b.log", std::string(100000, 'x') + "\nlast, still being written");
  // Two line ends from a.log and one from b.log; the text after the last line end adds nothing.
  EXPECT_EQ(log.count(), 3);
  // -1 keeps an unreadable folder apart from a readable one with no lines, which gives 0.
  EXPECT_EQ(rk_tools::log_lines(folder.path() / "none").count(), -1);
}

TEST(StatusClient, BasicAuthenticationIsBase64) {
  // The test vectors of RFC 4648 and the sample login.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"admin:8613", "YWRtaW46ODYxMw=="},
      {"\xff\xfe", "//4="},
  };
  // The rows cover each remainder of a length divided by three: "f" ends in two '=', "fo" in one
  // and "foo" in none. The bytes FF FE have their high bits set, so a char widened with its sign
  // would spoil the neighbouring bits; they split into 63, 63 and 56, which are '/', '/' and '4'.
  for (const auto& c : cases)
    EXPECT_EQ(c.second, rk_tools::status_client::base64(c.first)) << c.first;
}

TEST(ProcessUsage, ReadsTheKernelsTexts) {
  struct named_case {
    const char* name;
    std::string stat, status;
    double cpu;
    uint64_t rss;
  };
  // What follows the name in /proc/<pid>/stat. The state comes first, and the user and system
  // times are the 11th and 12th fields after it, here 250 and 150 ticks.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 4\n";
  // A process name may itself hold spaces and parentheses, so the fields have to be counted from
  // the last ')'. Counted from the first one in "77 (a b) (c))", they would shift by one and give
  // 10 + 250 ticks, 2.6 s instead of 4.0. Texts that are empty or cut short give zeros, not an
  // error.
  const named_case cases[] = {
      {"plain", "1234 (relaykeeper)" + tail, "Name:\trelaykeeper\nVmRSS:\t   47572 kB\n", 4.0,
       47572},
      {"name with spaces and parentheses", "77 (a b) (c))" + tail, "VmRSS: 8 kB\n", 4.0, 8},
      {"gone: empty texts", "", "", 0, 0},
      {"cut short after the state", "9 (x) S 1 2", "VmSize: 1 kB\n", 0, 0},
      {"no closing parenthesis", "9 (x S 1 2 3 4 5 6 7 8 9 10 250 150", "", 0, 0},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the number of ticks in a second: (250 + 150) / 100 = 4.0.
    const rk_tools::process_usage u = rk_tools::process_usage::parse(c.stat, c.status, 100);
    EXPECT_DOUBLE_EQ(c.cpu, u.cpu_seconds);
    EXPECT_EQ(c.rss, u.rss_kb);
  }
}

TEST(ProcessUsage, ReadsThisProcessAndZeroForNone) {
  // Only the memory: an emulator may show a CPU time of zero for its own process.
  EXPECT_GT(rk_tools::process_usage::of(getpid()).rss_kb, 0u);
  // Process ids stop well below this one (pid_max is at most 2^22).
  const rk_tools::process_usage none = rk_tools::process_usage::of(pid_t(0x7FFFFFF0));
  EXPECT_EQ(0, none.cpu_seconds);
  EXPECT_EQ(0u, none.rss_kb);
  const rk_tools::process_usage self = rk_tools::process_usage::of(getpid());
  const rk_tools::process_usage twice =
      rk_tools::process_usage::of(std::vector<pid_t>{getpid(), getpid()});
  // Only a lower bound is asked for, because the resident memory can change between the two reads.
  EXPECT_GE(twice.rss_kb, self.rss_kb);
}

TEST(SyscallCounter, ReadsPerfsCount) {
  struct named_case {
    const char* name;
    std::string csv;
    double count;
  };
  // A count of 0 is a real result, while -1 stands for unknown. The row for cycles starts with a
  // good number but belongs to another event, so the event's name has to be checked as well as the
  // number.
  const named_case cases[] = {
      {"perf's line", "\n# started on Thu\n\n123456,,raw_syscalls:sys_enter,1000000,100.00,,\n",
       123456},
      {"none counted", "0,,raw_syscalls:sys_enter,0,100.00,,\n", 0},
      {"not counted", "<not counted>,,raw_syscalls:sys_enter,0,0.00,,\n", -1},
      {"not supported", "<not supported>,,raw_syscalls:sys_enter,0,0.00,,\n", -1},
      {"other event only", "5,,cycles,1,100.00,,\n", -1},
      {"empty", "", -1},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts are doubles, yet plain equality is enough: whole numbers of this size are held
    // exactly.
    EXPECT_EQ(c.count, rk_tools::syscall_counter::parse(c.csv));
  }
  // No process to count: unknown, and nothing is started.
  rk_tools::syscall_counter none(0);
  none.begin();
  EXPECT_EQ(-1, none.end());
}

// The ceiling counts what arrives, as payload: datagrams of the server's size, of which
// only the payload part is counted as delivered.
TEST(SendCeiling, CountsThePayloadOfWhatArrived) {
  rk_tools::send_ceiling_result r;
  ASSERT_TRUE(rk_tools::send_ceiling::run(0.05, 1346, 1316, r));
  EXPECT_GT(r.delivered, 0u);
  // Less may arrive than was sent, since UDP drops datagrams when the receiving socket's buffer is
  // full.
  EXPECT_LE(r.delivered, r.datagrams);
  // Ten delivered datagrams make 13160 bytes, not 13460: the other 30 bytes of each 1346 are left
  // out.
  EXPECT_EQ(r.delivered * 1316, r.payload_bytes);
}

TEST(LoadRuns, FleetDownloadIsComparedByteForByte) {
  // 426005 bytes, five more than 300 blocks of 1420, so the file ends in a short piece. Each
  // block's pattern is shifted by 29 from the one before (13 * 1420 + 1, modulo 256), so a missing
  // or swapped neighbour changes the bytes.
  std::string file(300 * 1420 + 5, '\0');
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<char>((i * 13 + i / 1420) & 0xFF);
  temp_folder folder;
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before the download compares against it.
  std::ofstream(folder.file("copy.bin"), std::ios::binary) << file;
  scripted_server server(file);

  rk_tools::load_options o;
  o.server.sin_family = AF_INET;
  o.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  o.server.sin_port = htons(server.port());
  o.name = "file.bin";
  o.sessions = 1;
  o.seconds = 20;  // a limit only: the run ends with the download
  o.compare = folder.file("copy.bin").string();
  rk_tools::figures f = rk_tools::load_runs::download(o);
  EXPECT_EQ(1, f["complete"]);
  EXPECT_EQ(1, f["identical"]);
  // The figures are compared as doubles, which hold a file size like this one exactly.
  EXPECT_EQ(static_cast<double>(file.size()), f["bytes"]);
  EXPECT_EQ(0, f["unrecovered"]);
}

}  // namespace
