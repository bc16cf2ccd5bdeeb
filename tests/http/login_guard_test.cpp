#include "http/login_guard.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::address;
using boost::asio::ip::make_address;

const address kGuesser = make_address("127.0.0.1");
const address kAdmin = make_address("127.0.0.2");

address nth_address(uint32_t n) { return boost::asio::ip::address_v4(0x7F010000u + n); }

// A guesser on one connection: waits its turn, guesses wrong, again; the waits it was given.
std::vector<int64_t> guess(login_guard& guard, fake_clock& clock, const address& from,
                           int times) {
  std::vector<int64_t> waits;
  for (int i = 0; i < times; ++i) {
    const login_guard::turn turn = guard.admit(from);
    EXPECT_FALSE(turn.refused) << i;
    waits.push_back(turn.wait.count());
    clock.advance_ms(turn.wait.count());
    guard.failed(from);
  }
  return waits;
}

// Three slips are free; then each guess waits twice as long as the one before, up to the
// longest spacing. The same across the wrap of the millisecond tick.
TEST(login_guard, an_address_waits_longer_for_each_guess_after_a_few) {
  struct start_case {
    const char* name;
    int64_t start_us;
  };
  const start_case starts[] = {
      {"any time", fake_clock::kDefaultStart},
      {"just before the tick wraps", (int64_t{1} << 32) * 1000 - 3000 * 1000},
  };
  for (const start_case& start : starts) {
    SCOPED_TRACE(start.name);
    fake_clock clock(start.start_us);
    login_guard guard;
    const std::vector<int64_t> expected = {0,    0,    0,    250,   500,   1000,
                                           2000, 4000, 8000, 16000, 30000, 30000};
    EXPECT_EQ(guess(guard, clock, kGuesser, 12), expected);
    // Meanwhile the administrator's address is not held at all.
    EXPECT_EQ(guard.admit(kAdmin).wait, 0ms);
  }
}

// Guesses on many connections of one address at once are spaced as if they came one after
// another, and one that would wait more than the longest wait is refused without a check.
TEST(login_guard, parallel_guesses_of_one_address_take_turns) {
  fake_clock clock;
  login_limits limits;
  limits.longest_wait = 2s;
  login_guard guard(limits);
  guess(guard, clock, kGuesser, 4);  // the next is 500 ms after the fourth failure
  // The turn after that one is as far off as after a fifth failure (1 s), and so on.
  const int64_t expected[] = {500, 1500};
  for (int64_t wait : expected) {
    const login_guard::turn turn = guard.admit(kGuesser);
    EXPECT_FALSE(turn.refused);
    EXPECT_EQ(turn.wait.count(), wait);
  }
  const login_guard::turn refused = guard.admit(kGuesser);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.wait, 3500ms);
  // A refusal takes no turn.
  EXPECT_EQ(guard.admit(kGuesser).wait, 3500ms);
}

// Guessing from many addresses: every address that failed lately is checked within a bound
// in all (after a burst), while an address that never failed is checked at once.
TEST(login_guard, the_bound_in_all_holds_addresses_that_failed) {
  fake_clock clock;
  login_limits limits;
  limits.checks_a_second = 10;
  limits.burst = 20;
  limits.longest_wait = 5s;
  login_guard guard(limits);
  for (uint32_t n = 0; n < 100; ++n) guard.failed(nth_address(n));
  for (uint32_t n = 0; n < 100; ++n) {
    const login_guard::turn turn = guard.admit(nth_address(n));
    // Twenty at once, then one every 100 ms; past 5 s none is given, so none is taken.
    const int64_t wait = n < 20 ? 0 : std::min<int64_t>((n - 19) * 100, 5100);
    EXPECT_EQ(turn.wait.count(), wait) << n;
    EXPECT_EQ(turn.refused, wait > 5000) << n;
  }
  EXPECT_EQ(guard.admit(kAdmin).wait, 0ms);
  // A second later the bound has let ten more through.
  clock.advance_ms(1000);
  EXPECT_EQ(guard.admit(nth_address(0)).wait, 4100ms);
}

// Memory stays bounded: beyond the table's size, addresses share one record (so that many
// addresses gain no more guesses), and what is not renewed is forgotten.
TEST(login_guard, the_table_is_bounded_and_forgets) {
  fake_clock clock;
  login_limits limits;
  limits.max_addresses = 4;
  login_guard guard(limits);
  for (uint32_t n = 0; n < 6; ++n) {
    for (int i = 0; i < 2; ++i) guard.failed(nth_address(n));
  }
  EXPECT_EQ(guard.remembered(), 4u);
  // The fifth and sixth made four failures together: a seventh address is held with them.
  EXPECT_GT(guard.admit(nth_address(7)).wait, 0ms);
  EXPECT_EQ(guard.admit(nth_address(0)).wait, 0ms);

  clock.advance_ms(limits.forget_after.count() - 1);
  guard.failed(nth_address(0));  // renewed: stays
  clock.advance_ms(1);
  EXPECT_EQ(guard.admit(nth_address(7)).wait, 0ms);
  EXPECT_EQ(guard.remembered(), 1u);
  // Its three failures, the last 1 ms ago, are all kept.
  EXPECT_EQ(guard.admit(nth_address(0)).wait, 249ms);
}

// A burst of guesses says so in one line; slips below the free count say nothing.
TEST(login_guard, a_burst_of_guesses_writes_one_line) {
  log_capture log;
  fake_clock clock;
  login_guard guard;
  guess(guard, clock, kAdmin, 2);
  EXPECT_EQ(log.count_starting_with("[W] login_guard::failed"), 0u);
  guess(guard, clock, kGuesser, 10);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[W] login_guard::failed - 3 failed logins from "
                                     "127.0.0.1 in the last minute"});
}

}  // namespace
