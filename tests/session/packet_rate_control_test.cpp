/*
 * Drives packet_rate_control with fixed clock times and receiver reports, and checks the packet
 * limit it derives along with the send window, flow sequence, log lines and remembered rate. A
 * session starts with begin, then set_maximum; set plants a known state, an event such as
 * on_keepalive or on_playback acts on it, and limit, current, flow_sequence and the map show the
 * outcome. The control writes to the map it was given, so the limit learned in one session becomes
 * the start of the next for that address. Without a remembered limit a local client starts at 1000
 * and another at 128, and the is_local table pins where that border runs.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "session/is_local.h"
#include "session/packet_rate_control.h"
#include "session/packet_rate_map.h"
#include "support/log_capture.h"

namespace {

using boost::asio::ip::address_v4;

constexpr int64_t kStart = 1700000000000000;  // microseconds of the monotonic clock
// The control takes its times in microseconds, so ms(1500) is 1500000.
constexpr int64_t ms(int64_t n) { return n * 1000; }

uint32_t address_number(const char* text) {
  return boost::asio::ip::make_address_v4(text).to_uint();
}

// Gives each test a fresh map and control, so no limit remembered by one test can reach another.
// The tests that need a second session for the same client build another control on the same map.
class RateControl : public ::testing::Test {
 protected:
  // A started session of a local client with the given maximal packet rate.
  void begin(uint16_t maximum = 32768, const char* client = "192.168.1.20") {
    // begin picks the first limit from the map or the address, and the maximum then bounds it: a
    // remembered 50000 under a maximum of 8192 leaves a limit of 8192.
    control.begin(boost::asio::ip::make_address_v4(client), kStart);
    control.set_maximum(maximum);
  }

  // The state of the examples: a window of `sent_per_second` packets over the last second.
  void set(uint32_t limit, uint32_t step, uint32_t reference, uint32_t dropfactor,
           uint32_t sent_per_second, int64_t now) {
    // Starts from the current state so that the fields not assigned here keep what begin gave
    // them.
    packet_rate_control::state s = control.current();
    s.limit = limit;
    s.step = step;
    s.reference_rate = reference;
    s.dropfactor = dropfactor;
    s.window_open = true;
    // With the window exactly one second old, the packet count is also the rate per second: 310
    // packets sent are measured as a send_rate of 310.
    s.window_start = now - ms(1000);
    s.window_packets = sent_per_second;
    control.set_state(s);
  }

  // A keep-alive of a receiver that has been getting packets for a while.
  static packet_rate_control::keepalive report(int64_t now, uint32_t rate, uint32_t late,
                                               int flow) {
    // The fields not assigned below, dropped among them, keep their defaults; a test that needs
    // losses fills in its own keepalive.
    packet_rate_control::keepalive k;
    k.now = now;
    k.rate = rate;
    k.packets = 5000;
    // A previous count above zero marks this as a later report, which adapts the limit step by
    // step; zero would make it the first one. The 1000 received are the difference of the two
    // counts.
    k.previous_packets = 4000;
    k.received = 1000;
    k.late = late;
    // The receiver's flow byte, compared with flow_sequence; -1 stands for a report without one.
    k.flow = flow;
    return k;
  }

  // The map has to be declared before the control: members are built in this order, so it exists
  // when the control is given it, and it is destroyed after the control.
  packet_rate_map map;
  packet_rate_control control{map};
};

struct local_case {
  const char* name;
  const char* address;
  bool local;
};

// GoogleTest calls this to show the parameter of a failing case; without it the struct would be
// printed as raw bytes.
void PrintTo(const local_case& c, std::ostream* os) { *os << c.name; }

class LocalAddresses : public ::testing::TestWithParam<local_case> {};

TEST_P(LocalAddresses, AreThePrivateRangesLoopbackOneAndLinkLocal) {
  const local_case& c = GetParam();
  EXPECT_EQ(is_local(boost::asio::ip::make_address(c.address)), c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalAddresses,
    ::testing::Values(local_case{"loopback_one", "127.0.0.1", true},
                      local_case{"loopback_two", "127.0.0.2", false},
                      local_case{"ten", "10.200.1.1", true},
                      local_case{"eleven", "11.0.0.1", false},
                      local_case{"private_172_first", "172.16.0.1", true},
                      local_case{"private_172_last", "172.31.255.255", true},
                      local_case{"public_172_below", "172.15.255.255", false},
                      local_case{"public_172_above", "172.32.0.1", false},
                      local_case{"private_192", "192.168.1.20", true},
                      local_case{"public_192", "192.169.0.1", false},
                      local_case{"ipv6_link_local", "fe80::1", true},
                      local_case{"ipv6_link_local_top", "febf::1", true},
                      local_case{"ipv6_site_local", "fec0::1", false},
                      local_case{"ipv6_loopback", "::1", false}),
    [](const ::testing::TestParamInfo<local_case>& i) { return std::string(i.param.name); });

struct first_limit_case {
  const char* name;
  const char* address;
  // Needs its own mark for none because 0 is a value the map can really hold, and one that is
  // tested.
  int64_t remembered;  // -1: none
  uint16_t maximum;
  uint32_t limit;
};

void PrintTo(const first_limit_case& c, std::ostream* os) { *os << c.name; }

class FirstLimit : public RateControl, public ::testing::WithParamInterface<first_limit_case> {};

TEST_P(FirstLimit, ComesFromTheMapElseFromWhereTheClientIs) {
  const first_limit_case& c = GetParam();
  if (c.remembered >= 0) map.set(address_number(c.address), uint32_t(c.remembered));
  begin(c.maximum, c.address);
  EXPECT_EQ(control.limit(), c.limit);
  EXPECT_TRUE(control.current().window_open);
  EXPECT_EQ(control.current().window_start, kStart);
  EXPECT_EQ(control.current().dropfactor, 10000u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstLimit,
    ::testing::Values(first_limit_case{"local", "192.168.1.20", -1, 32768, 1000},
                      first_limit_case{"outside_172_16_12", "172.32.0.1", -1, 32768, 128},
                      first_limit_case{"loopback_two", "127.0.0.2", -1, 32768, 128},
                      first_limit_case{"remembered", "172.32.0.1", 300, 32768, 300},
                      first_limit_case{"remembered_zero_is_raised", "10.0.0.9", 0, 32768, 2},
                      first_limit_case{"remembered_above_maximum", "10.0.0.9", 50000, 8192, 8192},
                      first_limit_case{"local_above_maximum", "10.0.0.9", -1, 500, 500}),
    [](const ::testing::TestParamInfo<first_limit_case>& i) {
      return std::string(i.param.name);
    });

TEST_F(RateControl, AdaptsUpwardAsInTheFirstExample) {
  begin();
  const int64_t now = kStart + ms(5000);
  set(400, 6, 200, 10000, 310, now);
  // Level 0 also lets the debug line through; the tests that capture at level 3 see the warnings
  // alone.
  log_capture log(0);
  EXPECT_TRUE(control.on_keepalive(report(now, 300, 3, 0), true));
  // The reported 300 lies above the threshold of 202, so the limit goes up by the new step: 400 +
  // 9 = 409.
  EXPECT_EQ(control.limit(), 409u);
  EXPECT_EQ(control.current().step, 9u);
  EXPECT_EQ(control.current().dropfactor, 10333u);
  EXPECT_EQ(control.current().reference_rate, 300u);
  EXPECT_EQ(control.current().send_rate, 310u);
  // The new limit gets a new, empty window. Packets counted under the old limit would otherwise
  // use up or enlarge what the new one allows.
  EXPECT_EQ(control.current().window_start, now);
  EXPECT_EQ(control.current().window_packets, 0u);
  EXPECT_EQ(control.flow_sequence(), 1);
  // Nothing was remembered for this client before, begin's own choice included, so the new limit
  // is stored whole and not averaged.
  EXPECT_EQ(map.find(address_number("192.168.1.20")), 409u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[D] download_sink::on_qirx_message got flowcontrol_sequence=0 expected=0",
                "[W] network_sink::on_qirx_message limit timed out. actual=300 thresh=202 "
                "retransmits=3 up=1 limit=409 sendrate=310 step=9 dropfactor=10333"}));
}

TEST_F(RateControl, AdaptsDownwardAsInTheSecondExample) {
  begin();
  const int64_t now = kStart + ms(5000);
  set(400, 9, 300, 12000, 260, now);
  // Gives the map an older value to fall from; without an entry the lower limit would be stored as
  // it is and the slow fall would not show.
  map.set(address_number("192.168.1.20"), 400);
  log_capture log(3);
  EXPECT_TRUE(control.on_keepalive(report(now, 200, 5, 0), true));
  EXPECT_EQ(control.limit(), 348u);
  EXPECT_EQ(control.current().step, 2u);
  EXPECT_EQ(control.current().dropfactor, 11333u);
  EXPECT_EQ(control.current().reference_rate, 200u);
  // The remembered limit falls slowly: (2 x 400 + 348 + 2) / 3.
  EXPECT_EQ(map.find(address_number("192.168.1.20")), 383u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[W] network_sink::on_qirx_message limit timed out. actual=200 thresh=303 "
                "retransmits=5 up=0 limit=348 sendrate=260 step=2 dropfactor=12000"}));
}

TEST_F(RateControl, StopsAtTheMaximumWithTheMaxedLine) {
  begin(1000);
  const int64_t now = kStart + ms(5000);
  set(990, 20, 900, 10000, 990, now);
  log_capture log(3);
  // A rise by anything above 10 would pass the maximum of 1000, so the limit stops there, the step
  // drops back from 20 to 2, and the log says so.
  EXPECT_TRUE(control.on_keepalive(report(now, 1000, 0, 0), true));
  EXPECT_EQ(control.limit(), 1000u);
  EXPECT_EQ(control.current().step, 2u);
  EXPECT_TRUE(log.contains("[W] network_sink::on_qirx_message - packet rate limit maxed."));
}

// A migration to a file of another bit rate: the limit keeps its proportion to the maximum,
// so the new file plays as fast as the old one did (one held at the old maximum moves to the
// new maximum).
TEST_F(RateControl, ANewMaximumTakesTheLimitAlongInProportion) {
  struct change {
    const char* name;
    uint32_t limit;
    uint16_t maximum;
    uint32_t expected;
  };
  // The new limit is limit x new maximum / old maximum, rounded down, with 171 as the old one: 163
  // x 684 / 171 = 652, and 120 x 95 / 171 = 66.7 gives 66. In the last case 3 x 100 / 171 gives 1,
  // which is raised to the lowest limit of 2.
  const change changes[] = {
      {"held at the maximum, raised", 171, 684, 684},
      {"held at the maximum, lowered", 171, 95, 95},
      {"below the maximum, raised", 163, 684, 652},
      {"below the maximum, lowered", 120, 95, 66},
      {"the same maximum", 120, 171, 120},
      {"down to the lowest limit", 3, 100, 2},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    packet_rate_map own_map;
    packet_rate_control rate(own_map);
    rate.begin(boost::asio::ip::make_address_v4("127.0.0.1"), kStart);
    rate.set_maximum(171);
    packet_rate_control::state s = rate.current();
    s.limit = c.limit;
    s.window_packets = 40;
    rate.set_state(s);
    const int64_t now = kStart + ms(3000);
    // A maximum that leaves the limit where it was must have no side effects: the sequence, the
    // window start and the 40 packets already counted all stay.
    const bool moved = c.expected != c.limit;
    EXPECT_EQ(rate.change_maximum(c.maximum, now, true), moved);
    EXPECT_EQ(rate.limit(), c.expected);
    EXPECT_EQ(rate.flow_sequence(), moved ? 1 : 0);
    EXPECT_EQ(rate.current().window_start, moved ? now : kStart);
    EXPECT_EQ(rate.current().window_packets, moved ? 0u : 40u);
  }
  // Without a handler the limit still moves, the flow-control sequence does not.
  begin(171);
  // The return value tells that the flow sequence moved, not that the limit did, so it is false
  // here although the limit goes from 171 to 684.
  EXPECT_FALSE(control.change_maximum(684, kStart + ms(10), false));
  EXPECT_EQ(control.limit(), 684u);
  EXPECT_EQ(control.flow_sequence(), 0);
}

// The first report after a switch of files measured some of each: it would cut the limit to
// 1.5 times a rate the new file is far above. It is passed over; the next one adapts.
TEST_F(RateControl, TheReportThatStraddlesANewMaximumIsPassedOver) {
  begin(171);
  set(171, 2, 95, 10000, 95, kStart + ms(5000));
  ASSERT_TRUE(control.change_maximum(684, kStart + ms(5000), true));
  ASSERT_EQ(control.flow_sequence(), 1);
  // Flow 1 is the current sequence, so a mismatch is not what holds this report back; the change
  // of maximum 600 ms earlier is.
  EXPECT_FALSE(control.on_keepalive(report(kStart + ms(5600), 210, 0, 1), true));
  EXPECT_EQ(control.limit(), 684u);
  EXPECT_TRUE(control.on_keepalive(report(kStart + ms(6600), 380, 0, 1), true));
  EXPECT_GE(control.limit(), 580u);  // 1.5 x 380 + 10, and the step
  EXPECT_EQ(control.flow_sequence(), 2);
  // Only the one report: the next change of maximum would pass over one again.
  EXPECT_TRUE(control.on_keepalive(report(kStart + ms(7600), 380, 0, 2), true));
}

TEST_F(RateControl, FlowByteDecidesWhenThereIsOne) {
  begin();
  const int64_t now = kStart + ms(5000);
  set(400, 6, 200, 10000, 310, now);
  control.on_keepalive(report(now, 300, 3, 0), true);  // sequence 1 now
  ASSERT_EQ(control.flow_sequence(), 1);
  // A copy taken after the first adaptation, so that the mismatched report can be shown to leave
  // both the limit and the window start alone.
  const packet_rate_control::state before = control.current();

  // Mismatch: the figures belong to an older limit, even long after the window began.
  EXPECT_FALSE(control.on_keepalive(report(now + ms(60000), 300, 3, 0), true));
  EXPECT_EQ(control.limit(), before.limit);
  EXPECT_EQ(control.current().window_start, before.window_start);

  // Match: adapts at once, even right after the change.
  EXPECT_TRUE(control.on_keepalive(report(now + ms(60001), 300, 3, 1), true));
  EXPECT_EQ(control.flow_sequence(), 2);
}

// Without a flow byte nothing says which limit the figures belong to, so only the age of the
// window can tell. At 1750 ms the report is still refused, which shows that the wait is longer
// than a second and a half alone; at 2000 ms it is accepted.
TEST_F(RateControl, WithoutAFlowByteWaitsForTheRoundTripAndASecondAndAHalf) {
  begin();
  set(400, 6, 200, 10000, 310, kStart + ms(1000));  // window began at kStart
  EXPECT_FALSE(control.on_keepalive(report(kStart + ms(1000), 300, 3, -1), true));
  EXPECT_FALSE(control.on_keepalive(report(kStart + ms(1750), 300, 3, -1), true));
  EXPECT_EQ(control.limit(), 400u);
  EXPECT_TRUE(control.on_keepalive(report(kStart + ms(2000), 300, 3, -1), true));
  EXPECT_NE(control.limit(), 400u);
}

TEST_F(RateControl, WithoutAHandlerTheSequenceStaysButTheLimitMoves) {
  begin();
  const int64_t now = kStart + ms(5000);
  set(400, 6, 200, 10000, 310, now);
  // The same figures as in the first upward example, so the limit again becomes 409. The false
  // result means only that no new flow sequence has to be announced.
  EXPECT_FALSE(control.on_keepalive(report(now, 300, 3, 0), false));
  EXPECT_EQ(control.limit(), 409u);
  EXPECT_EQ(control.flow_sequence(), 0);
}

TEST_F(RateControl, FastLimitOnTheFirstReportWithLosses) {
  begin();
  packet_rate_control::keepalive k;
  k.now = kStart + ms(3000);
  k.rate = 900;
  k.packets = 1030;
  // Zero marks the first report with media. The limit then comes straight from the measured rate
  // instead of moving by a step from the old limit.
  k.previous_packets = 0;
  k.received = 1000;
  k.dropped = 30;
  k.flow = 3;  // not the current sequence: the fast limit does not wait for it
  log_capture log(3);
  EXPECT_TRUE(control.on_keepalive(k, true));
  // A local client already starts at 1000, so it is the step, the reference rate, the new window
  // and the map entry that show the fast limit was applied.
  EXPECT_EQ(control.limit(), 1000u);       // 10 x 900 / 9
  EXPECT_EQ(control.current().step, 14u);  // (1000 + 35) / 70
  EXPECT_EQ(control.current().reference_rate, 900u);
  EXPECT_EQ(control.current().window_start, k.now);
  EXPECT_EQ(map.find(address_number("192.168.1.20")), 1000u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[W] network_sink::on_qirx_message fast limit dropped=30 "
                                      "total=1000 new limit=900"}));
}

TEST_F(RateControl, AKeepAliveBeforeAnyMediaChangesNothing) {
  begin();
  packet_rate_control::keepalive k;
  k.now = kStart + ms(100);
  k.flow = 0;
  // Flow 0 matches the current sequence, so the report is passed over for having no packets to
  // judge by and not for its flow byte.
  EXPECT_FALSE(control.on_keepalive(k, true));
  EXPECT_EQ(control.limit(), 1000u);
  EXPECT_EQ(control.flow_sequence(), 0);
  // The map stays empty, so begin does not store its first choice: only limits drawn from reports
  // are remembered.
  EXPECT_FALSE(map.find(address_number("192.168.1.20")));
}

// A break of the stream, then reports with the current flow sequence whose figures span it
// (a receiver that got nothing while paused reports rate 0). None may cut the limit; the
// first report after the break is passed over, the second adapts.
struct break_case {
  const char* name;
  std::vector<packet_rate_control::playback> events;
  // How many reports are refused once the events are over. Seeking while paused does not end the
  // pause, so that case has -1 too, and only a resume brings the count down to 1.
  int reports_passed_over;  // -1: every report while the stream stays paused
};

void PrintTo(const break_case& c, std::ostream* os) { *os << c.name; }

class PlaybackBreaks : public RateControl, public ::testing::WithParamInterface<break_case> {};

TEST_P(PlaybackBreaks, PassOverTheReportsThatSpanThem) {
  using playback = packet_rate_control::playback;
  const break_case& c = GetParam();
  begin();
  int64_t now = kStart + ms(5000);
  set(400, 6, 300, 10000, 300, now);
  // All events fall on the same instant, so the window of an unpaused stream has to start exactly
  // at now, and not a second earlier where set put it.
  for (playback what : c.events) control.on_playback(what, now);
  if (!control.current().paused) {
    EXPECT_EQ(control.current().window_start, now) << "a new window begins at the break";
    EXPECT_EQ(control.current().window_packets, 0u);
  }
  const int reports = c.reports_passed_over < 0 ? 5 : c.reports_passed_over;
  for (int i = 0; i < reports; ++i) {
    now += ms(1000);
    // Flow 0 is still the current sequence, because neither the break nor a report passed over
    // advances it. The refusal therefore comes from the break itself.
    EXPECT_FALSE(control.on_keepalive(report(now, 0, 0, 0), true)) << i;
    EXPECT_EQ(control.limit(), 400u) << i;
  }
  if (c.reports_passed_over < 0) return;
  now += ms(1000);
  EXPECT_TRUE(control.on_keepalive(report(now, 0, 0, 0), true));
  // The same report of rate 0 that was ignored before now moves the limit, which proves that the
  // pass-over has been used up.
  EXPECT_NE(control.limit(), 400u) << "reports after the break adapt again";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaybackBreaks,
    ::testing::Values(
        break_case{"paused", {packet_rate_control::playback::paused}, -1},
        break_case{"resumed",
                   {packet_rate_control::playback::paused, packet_rate_control::playback::resumed},
                   1},
        break_case{"sought", {packet_rate_control::playback::moved}, 1},
        break_case{"sought_while_paused",
                   {packet_rate_control::playback::paused, packet_rate_control::playback::moved},
                   -1},
        break_case{"sought_while_paused_then_resumed",
                   {packet_rate_control::playback::paused, packet_rate_control::playback::moved,
                    packet_rate_control::playback::resumed},
                   1}),
    [](const ::testing::TestParamInfo<break_case>& i) { return std::string(i.param.name); });

struct odd_rate_case {
  const char* name;
  uint32_t rate;
  // Whether the first of the twenty reports has a previous count of 0; the others always take the
  // adapting path.
  bool first_report;
};

void PrintTo(const odd_rate_case& c, std::ostream* os) { *os << c.name; }

class OddRates : public RateControl, public ::testing::WithParamInterface<odd_rate_case> {};

TEST_P(OddRates, KeepTheLimitWithinBoundsAndTheNextSessionAboveZero) {
  const odd_rate_case& c = GetParam();
  begin(8192);
  int64_t now = kStart;
  for (int i = 0; i < 20; ++i) {
    now += ms(2000);
    // The flow sequence is read anew in every round, since each adaptation may advance it and a
    // stale number would have the report ignored.
    packet_rate_control::keepalive k = report(now, c.rate, 0, control.flow_sequence());
    if (c.first_report && i == 0) k.previous_packets = 0;
    control.on_keepalive(k, true);
    EXPECT_GE(control.limit(), 2u);
    EXPECT_LE(control.limit(), 8192u);
  }
  // A second session of the same client without set_maximum, so its first limit shows what the map
  // has kept. A remembered 0 or a wrapped value must not leave it unable to send.
  packet_rate_control next{map};
  next.begin(boost::asio::ip::make_address_v4("192.168.1.20"), now);
  EXPECT_GE(next.limit(), 2u);
  if (c.rate == 0) {
    EXPECT_FALSE(map.find(address_number("192.168.1.20"))) << "a rate of 0 is not remembered";
  }
}

// The large rates probe for overflow: 10 x 0x80000000 is 0 modulo 2 to the 32, so a fast limit of
// 10 x rate / 9 worked out in 32 bits would come to 0. The rate of 0 probes the lower bound.
INSTANTIATE_TEST_SUITE_P(
    Table, OddRates,
    ::testing::Values(odd_rate_case{"zero_first_report", 0, true},
                      odd_rate_case{"zero_adapting", 0, false},
                      odd_rate_case{"two_to_the_31_first_report", 0x80000000u, true},
                      odd_rate_case{"two_to_the_31_adapting", 0x80000000u, false},
                      odd_rate_case{"all_ones_adapting", 0xFFFFFFFFu, false}),
    [](const ::testing::TestParamInfo<odd_rate_case>& i) { return std::string(i.param.name); });

TEST_F(RateControl, MissedKeepAlivesTakeATenthOffFromElevenUp) {
  begin();
  packet_rate_control::state s = control.current();
  s.limit = 12;
  control.set_state(s);
  log_capture log(3);
  EXPECT_TRUE(control.on_keepalives_missed(kStart + ms(3600), true));
  // 12 x 9 / 10 is 10.8, rounded down to 10. At 10 the next miss changes nothing, so it returns
  // false and the sequence stays at 1.
  EXPECT_EQ(control.limit(), 10u);
  EXPECT_EQ(control.current().step, 5u);
  EXPECT_EQ(control.current().reference_rate, 0u);
  EXPECT_EQ(control.current().window_start, kStart + ms(3600));
  EXPECT_EQ(control.flow_sequence(), 1);
  EXPECT_FALSE(control.on_keepalives_missed(kStart + ms(8100), true));
  EXPECT_EQ(control.limit(), 10u);
  EXPECT_EQ(control.flow_sequence(), 1);
  // A receiver that goes quiet sets the line off at every check: the second is counted.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[W] download_sink::check_connection_status - keepalives missed. limit=10 "
                "flowctl=1"}));
}

TEST_F(RateControl, FlowSequenceWrapsAfterSeven) {
  begin();
  // Eight cuts take the sequence from 0 through 7 and back to 0. Each starts from 1000, far above
  // the 10 at which misses stop cutting, so every call advances the sequence.
  for (int i = 0; i < 8; ++i) {
    packet_rate_control::state s = control.current();
    s.limit = 1000;
    control.set_state(s);
    EXPECT_TRUE(control.on_keepalives_missed(kStart + ms(4000 * (i + 1)), true));
  }
  EXPECT_EQ(control.flow_sequence(), 0);
}

TEST_F(RateControl, WindowAllowsTheLimitPerSecondRounded) {
  begin();
  packet_rate_control::state s = control.current();
  s.limit = 100;
  control.set_state(s);
  const int64_t now = kStart + ms(150);
  // (100 x 150 + 500) / 1000 is 15.5, cut to 15.
  EXPECT_EQ(control.allowance(now), 15);
  for (int i = 0; i < 15; ++i) {
    // has_room only asks; count_sent is what uses up the window, so a sender has to call both for
    // each packet.
    ASSERT_TRUE(control.has_room(now)) << i;
    control.count_sent();
  }
  EXPECT_FALSE(control.has_room(now)) << "the sixteenth packet waits";
}

// The time a refused sender may try again is the first at which has_room holds: the pump
// thread sleeps until then.
TEST_F(RateControl, RoomComesAtTheFirstTimeTheWindowAllowsOneMore) {
  begin();
  packet_rate_control::state s = control.current();
  s.limit = 300;
  control.set_state(s);
  const int64_t now = kStart + ms(150);
  EXPECT_EQ(control.room_at(now), now) << "room now";
  while (control.has_room(now)) control.count_sent();
  // 300 per second allows 45 packets at 150 ms. The forty-sixth needs 300 x t + 500 to reach
  // 46000, with t in milliseconds, so it has to wait until just past 151.6 ms.
  const int64_t at = control.room_at(now);
  EXPECT_GT(at, now);
  EXPECT_TRUE(control.has_room(at));
  // One microsecond earlier must still be refused: a wake-up time that is too late would waste
  // sending time, one that is too early would wake the thread for nothing.
  EXPECT_FALSE(control.has_room(at - 1));

  s = control.current();
  s.limit = 0;
  control.set_state(s);
  EXPECT_EQ(control.room_at(now), std::numeric_limits<int64_t>::max()) << "never";
  // The limit is still 0 here, so a closed window takes precedence over a limit that allows
  // nothing.
  s.window_open = false;
  control.set_state(s);
  EXPECT_EQ(control.room_at(now), now) << "nothing counted without a window";
}

TEST_F(RateControl, WindowRightAfterAChangeWaitsForTheFirstWholePacket) {
  begin();
  packet_rate_control::state s = control.current();
  s.limit = 128;
  control.set_state(s);
  EXPECT_FALSE(control.has_room(kStart + ms(3)));  // (128 x 3 + 500) / 1000 = 0
  EXPECT_TRUE(control.has_room(kStart + ms(4)));   // 1
}

TEST_F(RateControl, ThreeHoursAtTheHighestRateNeitherOverflowNorStall) {
  begin(32768);
  packet_rate_control::state s = control.current();
  s.limit = 32768;
  // One packet short of the allowance, 32768 x 10800 = 353894400, so that exactly one more fits.
  // In milliseconds the product before the division is 353894400000, far beyond 32 bits.
  s.window_packets = 32768ull * 10800 - 1;
  control.set_state(s);
  const int64_t now = kStart + ms(3 * 3600 * 1000);
  EXPECT_EQ(control.allowance(now), 353894400);
  EXPECT_TRUE(control.has_room(now));
  control.count_sent();
  EXPECT_FALSE(control.has_room(now));
  // Flow 5 does not match sequence 0, so the limit is left alone, yet the send rate is still taken
  // from the window: 353894400 packets in 10800 seconds are 32768 per second.
  control.on_keepalive(report(now, 32768, 0, 5), true);  // measures, does not adapt
  EXPECT_EQ(control.current().send_rate, 32768u);
}

}  // namespace
