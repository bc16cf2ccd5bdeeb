/*
 * Checks the relay's loss model with no sockets or threads, feeding it small numbered datagrams
 * and reading the numbers that come out. The run helper passes a whole series at time 0, then
 * releases what is still held, so its result is the complete output in order. Time is an argument
 * of the calls, which lets the hold time be tested without waiting. The random cases use fixed
 * seeds, so their counts are the same on each run. The model's counters are checked against that
 * output: what was seen must equal what passed plus what was dropped.
 */
#include "tools/relay/loss_model.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using rk_tools::loss_counters;
using rk_tools::loss_model;
using rk_tools::loss_settings;

// Datagrams numbered 0 to n - 1 (two bytes each), through the model, read back as numbers.
std::vector<int> run(const loss_settings& s, int n, loss_model* keep = nullptr) {
  // Used only when the caller gives no model. With keep, s has no effect on the result, so the
  // caller must build that model from the same settings; it does so to read the counters
  // afterwards.
  loss_model local(s);
  loss_model& m = keep ? *keep : local;
  std::vector<int> out;
  auto collect = [&out](const std::vector<loss_model::datagram>& ds) {
    for (const auto& d : ds) out.push_back(d[0] | (d[1] << 8));
  };
  for (int i = 0; i < n; ++i)
    collect(m.pass({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}, 0));
  // Held datagrams only leave when overtaken or released. At time 1000 those held since 0 are far
  // past the 50 allowed, so the end of the series is not missing from the output.
  collect(m.release(1000, 50));
  return out;
}

TEST(LossModel, NothingAskedChangesNothing) {
  loss_model m{loss_settings{}};
  const std::vector<int> out = run(loss_settings{}, 500, &m);
  ASSERT_EQ(out.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(out[i], i);
  EXPECT_EQ(m.counters().passed, 500u);
  EXPECT_EQ(m.counters().dropped + m.counters().duplicated + m.counters().reordered, 0u);
}

TEST(LossModel, TheSeedDecidesTheWholeRun) {
  loss_settings s;
  s.loss = 0.1;
  s.burst_rate = 0.02;
  s.duplicate = 0.05;
  s.reorder = 0.05;
  s.seed = 42;
  EXPECT_EQ(run(s, 2000), run(s, 2000));
  loss_settings other = s;
  other.seed = 43;
  EXPECT_NE(run(s, 2000), run(other, 2000));
}

// The rates, each alone, over 10000 datagrams with seed 7: counts near the rate, and every
// datagram accounted for.
TEST(LossModel, EachImpairmentAtItsRate) {
  struct rate_case {
    const char* name;
    loss_settings settings;
    // A pointer to the counter this row is about, so that one loop can check a different counter
    // for each row.
    uint64_t loss_counters::*counter;
    uint64_t low, high;
  };
  // Sets a single rate and leaves the others at their defaults, so a count can be traced to one
  // impairment.
  auto with = [](double loss_settings::*field, double rate) {
    loss_settings s;
    s.*field = rate;
    s.seed = 7;
    return s;
  };
  // The limits lie around rate times 10000. For 10% loss that is 1000 with a standard deviation of
  // 30, so 850 to 1150 is five deviations either way.
  const rate_case cases[] = {
      {"random loss 10%", with(&loss_settings::loss, 0.1), &loss_counters::dropped, 850, 1150},
      {"bursts 1% of 3", with(&loss_settings::burst_rate, 0.01), &loss_counters::bursts, 70, 130},
      {"duplicates 5%", with(&loss_settings::duplicate, 0.05), &loss_counters::duplicated, 400,
       600},
      {"reordering 5%", with(&loss_settings::reorder, 0.05), &loss_counters::reordered, 400, 600},
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.name);
    loss_model m(c.settings);
    const std::vector<int> out = run(c.settings, 10000, &m);
    const rk_tools::loss_counters& k = m.counters();
    EXPECT_GE(k.*c.counter, c.low);
    EXPECT_LE(k.*c.counter, c.high);
    EXPECT_EQ(k.seen, 10000u);
    EXPECT_EQ(k.passed + k.dropped, 10000u);
    // A copy adds to the output but not to passed: 10000 passed and 500 duplicated would give
    // 10500 datagrams.
    EXPECT_EQ(out.size(), k.passed + k.duplicated);
    EXPECT_EQ(m.held(), 0u);
  }
}

TEST(LossModel, BurstsDropRunsOfTheirLength) {
  loss_settings s;
  s.burst_rate = 0.02;
  s.burst_length = 4;
  s.seed = 3;
  loss_model m(s);
  const std::vector<int> out = run(s, 5000, &m);
  EXPECT_EQ(m.counters().burst_dropped, 4 * m.counters().bursts);
  EXPECT_GT(m.counters().bursts, 0u);
  // Every hole in the numbers is a whole number of bursts.
  int expected = 0;
  for (int n : out) {
    // If 18 follows 9, expected is 10 and the hole is 8 long, which is two bursts of 4 back to
    // back.
    EXPECT_EQ((n - expected) % 4, 0) << "hole before " << n;
    expected = n + 1;
  }
}

TEST(LossModel, DuplicatesFollowTheirOriginalAndHeldDatagramsComeLater) {
  loss_settings s;
  s.duplicate = 0.1;
  s.seed = 5;
  const std::vector<int> dup = run(s, 2000);
  int copies = 0;
  for (size_t i = 1; i < dup.size(); ++i) {
    // Equal neighbours are an original and its copy. A smaller number after a larger one would
    // mean a copy came late.
    ASSERT_GE(dup[i], dup[i - 1]) << "no reordering asked for";
    if (dup[i] == dup[i - 1]) ++copies;
  }
  EXPECT_EQ(dup.size(), 2000u + copies);

  s = loss_settings{};
  s.reorder = 0.1;
  s.reorder_depth = 2;
  s.seed = 5;
  const std::vector<int> re = run(s, 2000);
  ASSERT_EQ(re.size(), 2000u);
  // A held datagram is overtaken by exactly two later ones, and nothing by more.
  int overtaken = 0;
  for (size_t i = 0; i < re.size(); ++i) {
    int higher_before = 0;
    // Counts the later datagrams that came out before this one. In the order 0 2 3 1 the count for
    // 1 is 2, the depth set above.
    for (size_t j = 0; j < i; ++j) higher_before += re[j] > re[i];
    ASSERT_LE(higher_before, 2) << re[i];
    overtaken += higher_before == 2;
  }
  // About 200 of the 2000 should be held, so more than 100 must have been overtaken by the full
  // depth.
  EXPECT_GT(overtaken, 100);
  std::vector<int> sorted = re;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(sorted[i], i) << "every datagram once";
}

TEST(LossModel, HeldDatagramIsReleasedAfterTheHoldTime) {
  loss_settings s;
  // With a rate of 1 every datagram is chosen, so the single one passed below is held whatever the
  // seed.
  s.reorder = 1.0;
  loss_model m(s);
  EXPECT_TRUE(m.pass({1}, 100).empty());
  EXPECT_EQ(m.held(), 1u);
  // Held since 100: at 149 it has waited 49 and stays, at 150 it has waited the full 50 and goes.
  EXPECT_TRUE(m.release(149, 50).empty());
  EXPECT_EQ(m.release(150, 50).size(), 1u);
  EXPECT_EQ(m.held(), 0u);
}

}  // namespace
