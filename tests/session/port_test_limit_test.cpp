// The bound on port-test answers: a few a second to one address, a modest number in all,
// and a run of drops said once.

#include "session/port_test_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using address = boost::asio::ip::address;
using verdict = port_test_limit::verdict;

address host(int n) { return boost::asio::ip::make_address("10.0.0." + std::to_string(n)); }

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
      {"", 1, 2000, port_test_limit::answer},
      {"", 1, 2000, port_test_limit::answer},
      {"", 1, 2000, port_test_limit::answer},
      {"a drop in the next second goes on with the run", 1, 2500, port_test_limit::drop},
      {"a second without drops ends the run", 1, 4000, port_test_limit::answer},
      {"", 1, 4000, port_test_limit::answer},
      {"", 1, 4000, port_test_limit::answer},
      {"", 1, 4000, port_test_limit::answer},
      {"so the next drop begins a new one", 1, 4000, port_test_limit::drop_first_of_run},
  };
  for (const step& s : steps) EXPECT_EQ(s.expected, limit.admit(host(s.host), s.ms)) << s.name;
}

TEST(PortTestLimit, AModestNumberInAll) {
  port_test_limit limit;
  uint32_t answered = 0;
  for (int i = 0; i < 200; ++i)
    answered += limit.admit(host(i % 250), 7000) == port_test_limit::answer;
  EXPECT_EQ(port_test_limit::kTotal, answered);
  EXPECT_EQ(port_test_limit::answer, limit.admit(host(1), 8000));
}

// Called by the front on several I/O threads at once: the counts stay exact.
TEST(PortTestLimit, ThreadsAtOnceGetNoMoreThanTheBound) {
  port_test_limit limit;
  std::atomic<uint32_t> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (limit.admit(host((t * 2000 + i) % 100), 9000) == port_test_limit::answer) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(port_test_limit::kTotal, answered.load());
}

}  // namespace
