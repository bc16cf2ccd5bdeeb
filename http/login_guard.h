#ifndef RELAYKEEPER_HTTP_LOGIN_GUARD_H
#define RELAYKEEPER_HTTP_LOGIN_GUARD_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "core/log_throttle.h"

// How far password guessing is held back. An address's first free_failures wrong logins are
// answered at once (a typing slip); after that its logins are checked one at a time,
// first_delay apart, the spacing doubled with each further failure up to max_delay. Logins
// from every address that failed lately are checked no more than checks_a_second in all
// (after a burst of `burst`), which bounds guessing from many addresses; an address with no
// failure is never held, so the administrator elsewhere logs in at once. A check further off
// than longest_wait is refused without being made. An address's failures are forgotten
// forget_after its last one; at most max_addresses are remembered, and failures from
// addresses beyond them share one record, so that many addresses cost no more memory and
// gain no more guesses.
struct login_limits {
  uint32_t free_failures = 3;
  std::chrono::milliseconds first_delay{250};
  std::chrono::milliseconds max_delay{30000};
  uint32_t checks_a_second = 10;
  uint32_t burst = 20;
  std::chrono::milliseconds longest_wait{60000};
  std::chrono::milliseconds forget_after{600000};
  std::size_t max_addresses = 1024;
};

// Decides when the credentials of a request may be checked, from the wrong logins of its
// address and of every address, and says in the log (throttled) which address guesses:
// "N failed logins from A in the last minute" once an address has failed free_failures times
// within a minute. Times are Utils::TimeUtils::getTickCount milliseconds.
//
// Owner: the http_server. Used only on the HTTP server thread; no lock.
class login_guard {
 public:
  // When a login may be checked: after `wait`, or, when refused, not at all (try again
  // after `wait`).
  struct turn {
    bool refused = false;
    std::chrono::milliseconds wait{0};
  };

  explicit login_guard(const login_limits& limits = login_limits());
  login_guard(const login_guard&) = delete;
  login_guard& operator=(const login_guard&) = delete;

  // A request from peer carries credentials: when they may be checked. A turn given is
  // taken: the next one from peer (and of the bound in all) comes after it, as if this one
  // had failed.
  turn admit(const boost::asio::ip::address& peer);
  // The credentials from peer were wrong.
  void failed(const boost::asio::ip::address& peer);

  // The addresses remembered (not counting those that share the overflow record).
  std::size_t remembered() const { return m_index.size(); }

 private:
  struct record {
    uint32_t failures = 0;
    uint32_t last_failure = 0;
    uint32_t pending = 0;     // turns given and not checked yet (or never: the client left)
    uint32_t next_check = 0;  // no check before it, once failures reach free_failures
    uint32_t minute_start = 0;
    uint32_t minute_failures = 0;
  };
  using entry = std::pair<boost::asio::ip::address, record>;

  // Forgets the records whose last failure is forget_after old.
  void expire(uint32_t now);
  // peer's record; the shared one when the table is full; null when peer failed not lately.
  record* find(const boost::asio::ip::address& peer);
  // peer's record, made when there is none.
  record& record_of(const boost::asio::ip::address& peer);
  // Between two checks of the bound in all, and how far ahead of a check a burst may take.
  uint32_t every() const;
  uint32_t burst_span() const;
  // Between two checks of an address with so many failures (free_failures at least).
  uint32_t spacing(uint32_t failures) const;
  void report(const boost::asio::ip::address& peer, const record& r) const;

  const login_limits m_limits;
  std::list<entry> m_by_age;  // oldest last failure first
  std::map<boost::asio::ip::address, std::list<entry>::iterator> m_index;
  record m_overflow;  // every address that found the table full
  uint32_t m_tat;     // when the bound in all takes the next check without a burst
  mutable log_throttle m_throttle{"login_guard::failed - failed logins"};
};

#endif
