/*
 * Reports a broken thread rule, then aborts without running destructors.
 */
#include "core/thread_checks.h"

#include <cstdio>
#include <cstdlib>

void thread_rule_broken(const char* what) {
  std::fprintf(stderr, "thread rule broken: %s\n", what);
  std::abort();
}
