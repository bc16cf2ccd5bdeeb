/*
 * Checks how the command lines of a receiver and of a relay become settings or an error text. The
 * parsers are called directly with a vector of arguments that leaves out the program name, so no
 * process is started. Accepted lines are parsed under an ASSERT, because the checks after it read
 * the options the parser filled in. Refused command lines sit in tables next to the exact error
 * text they must give, so rewording a message in a parser means changing it here too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/receiver/receiver_cli.h"
#include "tools/relay/relay_cli.h"

namespace {

using rk_tools::playback_command;
using rk_tools::receiver_cli;
using rk_tools::relay_cli;
using args = std::vector<std::string>;

TEST(ReceiverCli, ReadsAPlayWithCommands) {
  rk_tools::receiver_cli_options o;
  std::string error;
  // The list is flat, so its layout in pairs can mislead: --pull and --no-flow-byte take no value,
  // and the 2500 belongs to the --bitrate before it.
  ASSERT_TRUE(receiver_cli::parse({"--play",      "movies/a.ts",
                                   "--server",    "127.0.0.1:2078",
                                   "--out",       "a.out",
                                   "--at",        "500:pause",
                                   "--at",        "900:resume",
                                   "--after",     "40:seek=25.5",
                                   "--after",     "80:seek-bytes=131600",
                                   "--at",        "1500:rate=2",
                                   "--at",        "3000:stop",
                                   "--pull",      "--bitrate",
                                   "2500",        "--no-flow-byte",
                                   "--keepalive", "500"},
                                  o, error))
      << error;
  const rk_tools::receiver_settings& s = o.settings;
  EXPECT_EQ(s.what, rk_tools::receiver_settings::mode::play);
  EXPECT_EQ(s.path, "movies/a.ts");
  EXPECT_EQ(o.server_port, 2078);
  EXPECT_EQ(o.out, "a.out");
  EXPECT_TRUE(s.pull_form);
  EXPECT_EQ(s.bit_rate_kbps, 2500);
  EXPECT_FALSE(s.flow_byte);
  EXPECT_EQ(s.keep_alive_ms, 500);
  // Commands from --at and --after share one list in the order of the command line, which the
  // indexes below rely on: 0 and 1 are the timed pause and resume, 2 and 3 the two seeks by packet
  // count, 4 and 5 the timed rate and stop. The ASSERT keeps those indexes in range.
  ASSERT_EQ(s.commands.size(), 6u);
  EXPECT_EQ(s.commands[0].what, playback_command::type::pause);
  EXPECT_EQ(s.commands[0].at_ms, 500);
  EXPECT_EQ(s.commands[2].what, playback_command::type::seek_percent);
  // A command given with --after waits for a packet count, not a time, so at_ms holds -1 and 40
  // lands in at_packets.
  EXPECT_EQ(s.commands[2].at_ms, -1);
  EXPECT_EQ(s.commands[2].at_packets, 40u);
  EXPECT_DOUBLE_EQ(s.commands[2].value, 25.5);
  EXPECT_EQ(s.commands[3].what, playback_command::type::seek_bytes);
  EXPECT_DOUBLE_EQ(s.commands[3].value, 131600);
  EXPECT_EQ(s.commands[4].what, playback_command::type::rate);
  EXPECT_EQ(s.commands[5].what, playback_command::type::stop);
}

TEST(ReceiverCli, ReadsMigrations) {
  rk_tools::receiver_cli_options o;
  std::string error;
  // The second --at value is written as two adjacent literals that the compiler joins into one
  // argument. A comma between them would split it and turn "bitrate=4000000,lose-answer" into an
  // argument of its own.
  ASSERT_TRUE(receiver_cli::parse({"--play", "a.ts", "--at", "2000:migrate=b.ts", "--at",
                                   "4000:migrate=hd/a.ts,ahead=-20,cut,ssrc=0x5254,"
                                   "bitrate=4000000,lose-answer",
                                   "--after", "900:migrate=c.ts,at=1200"},
                                  o, error))
      << error;
  const auto& c = o.settings.commands;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].what, playback_command::type::migrate);
  EXPECT_EQ(c[0].migrate.file, "b.ts");
  // A migration with just a file name keeps the defaults: position 0, not counted from what was
  // received, no cut, SSRC 0 and no lost answer.
  EXPECT_EQ(c[0].migrate.position, 0);
  EXPECT_FALSE(c[0].migrate.from_received);
  EXPECT_FALSE(c[0].migrate.cut_at_new_position);
  EXPECT_EQ(c[0].migrate.new_ssrc, 0u);
  EXPECT_FALSE(c[0].migrate.lose_first_answer);
  EXPECT_EQ(c[1].migrate.file, "hd/a.ts");
  // ahead= sets from_received and may be negative, as -20 here, whereas at= leaves a plain
  // position and refuses -1 in the list below.
  EXPECT_EQ(c[1].migrate.position, -20);
  EXPECT_TRUE(c[1].migrate.from_received);
  EXPECT_TRUE(c[1].migrate.cut_at_new_position);
  // The SSRC may be written in hexadecimal with a 0x prefix.
  EXPECT_EQ(c[1].migrate.new_ssrc, 0x5254u);
  EXPECT_EQ(c[1].migrate.bit_rate, 4000000);
  EXPECT_TRUE(c[1].migrate.lose_first_answer);
  // The two numbers of "900:migrate=c.ts,at=1200" must not be mixed up: 900 before the colon is
  // the packet count that triggers the command, 1200 is the position asked of the new file.
  EXPECT_EQ(c[2].migrate.position, 1200);
  EXPECT_EQ(c[2].at_packets, 900u);
  // In order: no file name, an empty part after the last comma, the SSRC 0, a negative absolute
  // position, a value on the bare word cut, and an unknown word.
  for (const char* bad : {"migrate=", "migrate=b.ts,", "migrate=b.ts,ssrc=0",
                          "migrate=b.ts,at=-1", "migrate=b.ts,cut=1", "migrate=b.ts,later"}) {
    SCOPED_TRACE(bad);
    playback_command command;
    // parse_command takes the text after the colon, so these strings carry no time or packet count
    // in front.
    EXPECT_FALSE(receiver_cli::parse_command(bad, command));
  }
}

TEST(ReceiverCli, RefusesWhatMakesNoSense) {
  struct bad_case {
    const char* name;
    args line;
    const char* error;
  };
  // Lines that test a bad value name a file or a play first where needed, so that the expected
  // error is not hidden behind "say what to do". The hint in a bad command's message follows its
  // option: MS for --at, PACKETS for --after. In the --out case the next option would otherwise be
  // taken as the file name, as happens when the value is forgotten.
  const bad_case cases[] = {
      {"nothing to do",
       {"--server", "127.0.0.1:2077"},
       "say what to do: --download NAME or --play NAME"},
      {"no port",
       {"--download", "a", "--server", "127.0.0.1"},
       "--server wants ADDRESS:PORT, got 127.0.0.1"},
      {"port out of range",
       {"--download", "a", "--server", "127.0.0.1:70000"},
       "--server wants ADDRESS:PORT, got 127.0.0.1:70000"},
      {"unknown command",
       {"--play", "a", "--at", "5:jump"},
       "bad command 5:jump (want MS:COMMAND)"},
      {"pause with a value",
       {"--play", "a", "--after", "5:pause=1"},
       "bad command 5:pause=1 (want PACKETS:COMMAND)"},
      {"missing value", {"--download"}, "missing value after --download"},
      {"empty name", {"--download", ""}, "the file name is empty"},
      {"negative rate", {"--play", "a", "--rate", "-1"}, "bad value for --rate: -1"},
      {"ssrc 0", {"--download", "a", "--ssrc", "0"}, "bad value for --ssrc: 0"},
      {"unknown option", {"--download", "a", "--fast", "1"}, "unknown option --fast"},
      {"option for a file",
       {"--download", "a", "--out", "--help"},
       "the file name after --out may not begin with -: --help"},
      {"empty file", {"--download", "a", "--out", ""}, "the file name after --out is empty"},
  };
  for (const bad_case& c : cases) {
    // Names the failing row, since the checks below are the same lines for the whole table.
    SCOPED_TRACE(c.name);
    rk_tools::receiver_cli_options o;
    std::string error;
    EXPECT_FALSE(receiver_cli::parse(c.line, o, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ReceiverCli, ExitCodesTellTheOutcomesApart) {
  using rk_tools::receiver_status;
  // Scripts see just the number, so these values are part of the tool's interface and must stay
  // apart. 1 and 6 are not expected for the outcomes checked here.
  EXPECT_EQ(receiver_cli::exit_code_for(receiver_status::complete), 0);
  EXPECT_EQ(receiver_cli::exit_code_for(receiver_status::refused), 2);
  EXPECT_EQ(receiver_cli::exit_code_for(receiver_status::no_answer), 3);
  EXPECT_EQ(receiver_cli::exit_code_for(receiver_status::incomplete), 4);
  EXPECT_EQ(receiver_cli::exit_code_for(receiver_status::server_stopped), 5);
  EXPECT_EQ(receiver_cli::exit_code_for(receiver_status::failed), 7);
  // The help text has to carry the list of codes too; its wording is matched from the start of
  // that list.
  EXPECT_NE(receiver_cli::usage().find("Exit status: 0 complete"), std::string::npos);
}

TEST(RelayCli, ReadsRatesAndDirections) {
  rk_tools::relay_cli_options o;
  std::string error;
  ASSERT_TRUE(relay_cli::parse({"--server",        "127.0.0.1:2077",
                                "--loss",          "0.1",
                                "--burst-rate",    "0.01",
                                "--burst-length",  "5",
                                "--duplicate",     "0.02",
                                "--reorder",       "0.03",
                                "--reorder-depth", "4",
                                "--seed",          "77",
                                "--direction",     "both",
                                "--listen",        "4000",
                                "--hold",          "20"},
                               o, error))
      << error;
  const rk_tools::relay_settings& s = o.settings;
  EXPECT_EQ(s.server.port(), 2077);
  EXPECT_EQ(s.listen_port, 4000);
  EXPECT_EQ(s.hold_ms, 20);
  // --direction both copies the rates to the two directions: loss is read back from down and
  // duplicate from up.
  EXPECT_DOUBLE_EQ(s.down.loss, 0.1);
  EXPECT_EQ(s.down.burst_length, 5);
  EXPECT_EQ(s.down.reorder_depth, 4);
  EXPECT_EQ(s.down.seed, 77u);
  EXPECT_DOUBLE_EQ(s.up.duplicate, 0.02);
  // The up seed is the given one plus one, 77 + 1 = 78. With the same seed both directions would
  // draw the same sequence of chances.
  EXPECT_EQ(s.up.seed, 78u) << "each direction its own stream of chances";

  // Without --direction the rates go to down alone, and up stays at a loss of 0.
  rk_tools::relay_cli_options down_only;
  ASSERT_TRUE(
      relay_cli::parse({"--server", "127.0.0.1:2077", "--loss", "0.5"}, down_only, error));
  EXPECT_DOUBLE_EQ(down_only.settings.down.loss, 0.5);
  EXPECT_DOUBLE_EQ(down_only.settings.up.loss, 0.0);

  struct bad_case {
    args line;
    const char* error;
  };
  // The first row has a valid --loss, so the missing server is its one fault. The others give a
  // good server address or fail on the address itself, here one outside the loopback range.
  const bad_case cases[] = {
      {{"--loss", "0.1"}, "say where the server is: --server 127.0.0.1:PORT"},
      {{"--server", "192.0.2.1:2077"},
       "--server wants a loopback ADDRESS:PORT, got 192.0.2.1:2077"},
      {{"--server", "127.0.0.1:2077", "--loss", "1.5"},
       "bad value for --loss (want 0 to 1): 1.5"},
      {{"--server", "127.0.0.1:2077", "--burst-length", "0"}, "bad value for --burst-length: 0"},
      {{"--server", "127.0.0.1:2077", "--direction", "sideways"},
       "--direction wants down, up or both"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.error);
    rk_tools::relay_cli_options bad;
    // error is the string used by the parses above, so a refused line must replace its text and
    // not append to it.
    EXPECT_FALSE(relay_cli::parse(c.line, bad, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
