// The bound on port-test answers: a few a second to one address, a modest number in all
// spread over the second, a share of them kept for addresses with sessions, and a run of
// drops said once.

#include "session/port_test_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using address = boost::asio::ip::address;
using verdict = port_test_limit::verdict;

address host(int n) {
  return boost::asio::ip::make_address_v4(0x0A000000u + static_cast<uint32_t>(n));
}

TEST(PortTestLimit, AFewASecondToOneAddress) {
  port_test_limit limit;
  struct step {
    const char* name;
    int host;
    int64_t ms;
    verdict expected;
  };
  const step steps[] = {
      {"first", 1, 1000, port_test_limit::answer},
      {"second", 1, 1100, port_test_limit::answer},
      {"third", 1, 1200, port_test_limit::answer},
      {"fourth", 1, 1999, port_test_limit::answer},
      {"fifth begins a run of drops", 1, 1999, port_test_limit::drop_first_of_run},
      {"the run goes on", 1, 1999, port_test_limit::drop},
      {"another address is answered", 2, 1999, port_test_limit::answer},
      {"a new second answers again", 1, 2000, port_test_limit::answer},
      {"", 1, 2100, port_test_limit::answer},
      {"", 1, 2200, port_test_limit::answer},
      {"", 1, 2300, port_test_limit::answer},
      {"a drop in the next second goes on with the run", 1, 2500, port_test_limit::drop},
      {"a second without drops ends the run", 1, 4000, port_test_limit::answer},
      {"", 1, 4100, port_test_limit::answer},
      {"", 1, 4200, port_test_limit::answer},
      {"", 1, 4300, port_test_limit::answer},
      {"so the next drop begins a new one", 1, 4300, port_test_limit::drop_first_of_run},
  };
  for (const step& s : steps)
    EXPECT_EQ(s.expected, limit.admit(host(s.host), false, s.ms)) << s.name;
}

// A flood: `per_ms` tests every millisecond for `ms` milliseconds, each from the next of
// 400 addresses that have no session; `real` (when not null) sends one every 300 ms, within
// what one address is answered.
struct flood_result {
  std::vector<int64_t> answered;  // the flood's, by millisecond
  int real_sent = 0;
  int real_answered = 0;
};

flood_result flood(port_test_limit& limit, int ms, int per_ms,
                   const std::function<verdict(int64_t)>& real = nullptr) {
  flood_result r;
  int next = 0;
  for (int64_t t = 0; t < ms; ++t) {
    for (int i = 0; i < per_ms; ++i, ++next) {
      if (limit.admit(host(100 + next % 400), false, 50000 + t) == port_test_limit::answer)
        r.answered.push_back(t);
    }
    if (real && t % 300 == 150) {
      ++r.real_sent;
      r.real_answered += real(50000 + t) == port_test_limit::answer;
    }
  }
  return r;
}

// Ten tests every millisecond from addresses without sessions are answered all through the
// second, never more than the share theirs in any second, and never all in its first
// milliseconds: a count that restarted each second answered its whole budget in the first
// 7 ms and nothing for the rest of the second.
TEST(PortTestLimit, AFloodIsAnsweredSpreadOverTheSecond) {
  port_test_limit limit;
  const flood_result r = flood(limit, 3000, 10);
  constexpr std::size_t kShare = port_test_limit::kTotal - port_test_limit::kKept;
  for (int64_t from = 0; from + 1000 <= 3000; from += 100) {
    const auto in_second = std::count_if(r.answered.begin(), r.answered.end(),
                                         [&](int64_t t) { return t >= from && t < from + 1000; });
    EXPECT_LE(static_cast<std::size_t>(in_second), kShare) << "the second from " << from;
  }
  for (int64_t from = 100; from < 3000; from += 100) {
    const auto in_tenth = std::count_if(r.answered.begin(), r.answered.end(),
                                        [&](int64_t t) { return t >= from && t < from + 100; });
    EXPECT_GE(in_tenth, 4) << "the tenth of a second from " << from;
  }
}

// In such a flood an address with a session, or one that opened a session lately, is
// answered every time; one whose session is long past competes with the flood and is not.
TEST(PortTestLimit, AddressesWithSessionsKeepTheirShareInAFlood) {
  const struct {
    const char* name;
    bool has_session;
    int64_t opened_ms_before;  // -1: never
    bool answered;
  } cases[] = {
      {"a session now", true, -1, true},
      {"a session opened lately", false, 1000, true},
      {"opened lately still at the flood's end", false, port_test_limit::kLatelyMs - 3000, true},
      {"opened too long before the flood", false, port_test_limit::kLatelyMs, false},
      {"never a session", false, -1, false},
  };
  for (const auto& c : cases) {
    port_test_limit limit;
    const address real = host(1);
    if (c.opened_ms_before >= 0) limit.session_opened(real, 50000 - c.opened_ms_before);
    const flood_result r = flood(
        limit, 3000, 10, [&](int64_t now) { return limit.admit(real, c.has_session, now); });
    EXPECT_EQ(r.real_answered, c.answered ? r.real_sent : 0) << c.name;
  }
}

TEST(PortTestLimit, TheOldestOfTooManyAddressesWithSessionsIsForgotten) {
  port_test_limit limit;
  for (int i = 0; i <= static_cast<int>(port_test_limit::kRemembered); ++i)
    limit.session_opened(host(i), 1000 + i);
  // Empty the share for everyone, so that only the kept share answers.
  while (limit.admit(host(99999), false, 2000) == port_test_limit::answer) {
  }
  EXPECT_EQ(port_test_limit::drop, limit.admit(host(0), false, 2000)) << "forgotten";
  EXPECT_EQ(port_test_limit::answer, limit.admit(host(1), false, 2000));
}

// Called by the front on several I/O threads at once: the counts stay exact. At one instant
// each share gives its burst.
TEST(PortTestLimit, ThreadsAtOnceGetNoMoreThanTheBound) {
  port_test_limit limit;
  std::atomic<uint32_t> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const int n = (t * 2000 + i) % 100;
        if (limit.admit(host(n), n % 2 == 0, 9000) == port_test_limit::answer) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(2 * port_test_limit::kBurst, answered.load());
}

}  // namespace
