// The test programs' clock_source: the system's clocks, or a fake_clock's readings while one
// lives. Linked into every test program as an object file, so that the rk_core archive's
// clock_source is never pulled in.
#include "support/fake_clock.h"

#include <time.h>

#include <cstdlib>
#include <mutex>

#include "core/clock_source.h"

namespace {

struct fake_state {
  std::mutex lock;
  bool installed = false;
  int64_t monotonic = 0;
  int64_t utc_offset = 0;  // UTC reading minus monotonic reading
};

fake_state& state() {
  static fake_state s;
  return s;
}

int64_t system_us(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

namespace Utils {
namespace clock_source {

int64_t monotonic_us() {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.installed ? s.monotonic : system_us(CLOCK_MONOTONIC);
}

int64_t utc_us() {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.installed ? s.monotonic + s.utc_offset : system_us(CLOCK_REALTIME);
}

}  // namespace clock_source
}  // namespace Utils

fake_clock::fake_clock(int64_t start_us) {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.installed) std::abort();  // two fake clocks at once
  s.installed = true;
  s.monotonic = start_us;
  s.utc_offset = 0;
}

fake_clock::~fake_clock() {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.installed = false;
}

void fake_clock::set(int64_t us) {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.monotonic = us;
}

void fake_clock::advance(int64_t us) {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.monotonic += us;
}

void fake_clock::step_utc(int64_t us) {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.utc_offset += us;
}

int64_t fake_clock::monotonic_us() const {
  fake_state& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.monotonic;
}
