// The accounting of migration jobs: one in work a session, a fixed number in all.
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "server/migration_slots.h"

namespace {

using verdict = migration_slots::verdict;

// Three sessions' names; the accounting only compares them.
const int kSessions[3] = {};
// Elements of one array have distinct addresses, so these three pointers never compare equal.
const void* const A = &kSessions[0];
const void* const B = &kSessions[1];
const void* const C = &kSessions[2];

// One call on the accounting and what must hold after it: in_work is compared after takes and
// releases alike, expected after a take only.
struct step {
  bool take;  // false: release
  const void* session;
  verdict expected;  // of a take
  std::size_t in_work;
};

step take(const void* session, verdict expected, std::size_t in_work) {
  return {true, session, expected, in_work};
}
// The verdict here only fills the field, as the loop does not read it for a release.
step release(const void* session, std::size_t in_work) {
  return {false, session, verdict::taken, in_work};
}

TEST(MigrationSlots, OnePerSessionAndACapInAll) {
  struct row {
    const char* name;
    std::size_t capacity;
    std::vector<step> steps;
  };
  // Each row replays its steps in order. In the row where a slot is freed at the cap of 2, A and B
  // take both slots, A's release brings the count to 1 and C brings it back to 2; A, which now
  // holds nothing, is told full and not session_busy.
  const row rows[] = {
      {"a session's next request while its last is in work",
       3,
       {take(A, verdict::taken, 1), take(A, verdict::session_busy, 1)}},
      {"other sessions are taken meanwhile",
       3,
       {take(A, verdict::taken, 1), take(B, verdict::taken, 2), take(C, verdict::taken, 3)}},
      {"a freed slot is the session's again",
       3,
       {take(A, verdict::taken, 1), release(A, 0), take(A, verdict::taken, 1)}},
      {"past the cap a new session is refused",
       2,
       {take(A, verdict::taken, 1), take(B, verdict::taken, 2), take(C, verdict::full, 2)}},
      {"a busy session at the cap is told busy",
       2,
       {take(A, verdict::taken, 1), take(B, verdict::taken, 2),
        take(A, verdict::session_busy, 2)}},
      {"a slot freed at the cap lets the next in",
       2,
       {take(A, verdict::taken, 1), take(B, verdict::taken, 2), release(A, 1),
        take(C, verdict::taken, 2), take(A, verdict::full, 2)}},
      {"a refused request holds no slot",
       2,
       {take(A, verdict::taken, 1), take(A, verdict::session_busy, 1), take(B, verdict::taken, 2),
        take(C, verdict::full, 2), release(B, 1), take(C, verdict::taken, 2)}},
      {"releasing a session without a slot frees no other",
       2,
       {take(A, verdict::taken, 1), take(B, verdict::taken, 2), release(C, 2),
        take(C, verdict::full, 2), release(A, 1), release(A, 1), take(A, verdict::taken, 2)}},
  };
  for (const row& r : rows) {
    // Made anew for each row, so that slots still held at the end of one do not count in the next.
    migration_slots slots(r.capacity);
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
      const step& s = r.steps[i];
      if (s.take) {
        EXPECT_EQ(s.expected, slots.take(s.session)) << r.name << ", step " << i;
      } else {
        slots.release(s.session);
      }
      // Compared after every step, so that a refused take or an empty release that moves the count
      // fails at that very step.
      EXPECT_EQ(s.in_work, slots.in_work()) << r.name << ", step " << i;
    }
  }
}

}  // namespace
