#ifndef RELAYKEEPER_CORE_CLOCK_SOURCE_H
#define RELAYKEEPER_CORE_CLOCK_SOURCE_H

#include <cstdint>

// Where Utils::TimeUtils reads the time. It is a translation unit of its own so that a test
// program can link a stand-in that the test drives by hand (tests/support/fake_clock.h) in
// its place; the server and the tools link this one, which nothing changes at run time.
//
// Owner: none (free functions). Threads: any; neither locks.
namespace Utils {
namespace clock_source {

// Microseconds of the system's monotonic clock from an arbitrary origin: it never steps, so
// every interval is measured on it.
int64_t monotonic_us();
// Microseconds since the epoch, UTC: it steps when the system time is set, so it serves only
// times that are shown or stored.
int64_t utc_us();

}  // namespace clock_source
}  // namespace Utils

#endif
