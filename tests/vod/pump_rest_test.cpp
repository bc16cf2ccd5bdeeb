#include "vod/pump_rest.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct link_times {
  int64_t source_ms;   // negative: paused or stopped
  int64_t pending_ms;  // negative: nothing pending
};

struct rest_case {
  std::string name;
  std::vector<link_times> links;
  int64_t rest_ms;
};

// The sleep after an idle pass is never later than the earliest source's time, and earlier
// only for a sink whose held packets may go sooner (the rate window's next place).
const std::vector<rest_case> kCases = {
    {"NoLinksSleepUntilWoken", {}, pump_rest::until_woken},
    {"PausedSourcesSleepUntilWoken", {{-1, -1}, {-1, 3}}, pump_rest::until_woken},
    {"TheEarliestSourceSetsTheTime", {{30, -1}, {7, -1}, {-1, -1}, {12, -1}}, 7},
    {"AWindowEarlierThanTheSourceWakesAtTheWindow", {{40, 5}}, 5},
    {"AWindowLaterThanTheSourceWaitsNoLonger", {{5, 20}}, 5},
    {"AnotherLinksSourceBeforeTheWindow", {{40, 25}, {9, -1}}, 9},
    {"APausedSourcesPendingSendsWakeNoOne", {{-1, 0}, {30, -1}}, 30},
    {"SendsThatMayGoNowRestOneMillisecond", {{40, 0}}, 1},
    {"ASourceDueNowRestsOneMillisecond", {{0, -1}}, 1},
    {"AFarSourceIsBoundedByASecond", {{5000, -1}}, pump_rest::max_ms},
};

void PrintTo(const rest_case& c, std::ostream* out) { *out << c.name; }

class PumpRest : public ::testing::TestWithParam<rest_case> {};

TEST_P(PumpRest, SleepsUntilTheEarliestLinkHasSomethingToDo) {
  pump_rest rest;
  int asked_paused = 0;
  for (const link_times& link : GetParam().links) {
    rest.add(link.source_ms, [&] {
      if (link.source_ms < 0) ++asked_paused;
      return link.pending_ms;
    });
  }
  EXPECT_EQ(rest.ms(), GetParam().rest_ms);
  EXPECT_EQ(asked_paused, 0) << "a paused source's sink is not asked";
}

INSTANTIATE_TEST_SUITE_P(, PumpRest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<rest_case>& info) {
                           return info.param.name;
                         });

}  // namespace
