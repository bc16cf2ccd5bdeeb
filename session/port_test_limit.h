#ifndef RELAYKEEPER_SESSION_PORT_TEST_LIMIT_H
#define RELAYKEEPER_SESSION_PORT_TEST_LIMIT_H

#include <cstdint>
#include <map>

#include <boost/asio/ip/address.hpp>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "core/token_bucket.h"

// Bounds the answers to port tests. A port test of 26 bytes, from any address and therefore
// from a forged one too, is answered with 1352: unbounded, the server would amplify a flood
// 25-fold towards whoever the sender names. So each second only a few answers go to one
// address and a modest number in all; the rest are dropped.
//
// The answers in all come from token buckets, so that they are spread over the second: a
// count that restarted each second was spent by a flood in its first milliseconds, and a
// real receiver's test, coming at any other moment, went unanswered. A share is kept for
// addresses that have a session or opened one lately: forged tests from addresses that never
// did cannot take it.
//
// A run of drops begins with the first drop after a whole second without any; the caller
// says so once per run.
//
// Owner: the request front. Threads: any; one lock over its counts, a leaf.
class port_test_limit {
 public:
  static constexpr uint32_t kPerAddress = 4;  // answers a second to one address
  static constexpr uint32_t kTotal = 64;      // answers in any one second, in all (86 KB/s)
  static constexpr uint32_t kKept = 16;       // of those, kept for addresses with sessions
  static constexpr uint32_t kBurst = 4;       // answers either share gives at once
  // How long an address counts as having a session after it opened one.
  static constexpr int64_t kLatelyMs = 10 * 60 * 1000;
  // Addresses remembered for that; the oldest goes first.
  static constexpr std::size_t kRemembered = 1024;

  enum verdict { answer, drop, drop_first_of_run };

  // now_ms: any monotonic clock in milliseconds, the same for every call. has_session: the
  // address has a session now.
  verdict admit(const boost::asio::ip::address& from, bool has_session, int64_t now_ms);
  // A session was opened for an address.
  void session_opened(const boost::asio::ip::address& from, int64_t now_ms);

 private:
  bool opened_lately(const boost::asio::ip::address& from, int64_t now_ms) const REQUIRES(m_lock);
  bool take_token(bool kept_share, int64_t now_ms) REQUIRES(m_lock);

  mutex m_lock;
  // Any second's answers: at most burst + rate of each bucket.
  token_bucket m_anyone GUARDED_BY(m_lock){kTotal - kKept - kBurst, kBurst};
  token_bucket m_with_session GUARDED_BY(m_lock){kKept - kBurst, kBurst};
  int64_t m_window GUARDED_BY(m_lock) = -1;  // the second the counts by address are for
  // Answered there, in that second.
  std::map<boost::asio::ip::address, uint32_t> m_by_address GUARDED_BY(m_lock);
  int64_t m_last_drop_window GUARDED_BY(m_lock) = -2;  // the second of the last drop
  // When each address last opened a session.
  std::map<boost::asio::ip::address, int64_t> m_opened GUARDED_BY(m_lock);
};

#endif
