#ifndef RELAYKEEPER_SESSION_PORT_TEST_LIMIT_H
#define RELAYKEEPER_SESSION_PORT_TEST_LIMIT_H

#include <cstdint>
#include <map>
#include <mutex>

#include <boost/asio/ip/address.hpp>

// Bounds the answers to port tests. A port test of 26 bytes, from any address and therefore
// from a forged one too, is answered with 1352: unbounded, the server would amplify a flood
// 25-fold towards whoever the sender names. So each second only a few answers go to one
// address and a modest number in all; the rest are dropped.
//
// A run of drops begins with the first drop after a whole second without any; the caller
// says so once per run.
//
// Owner: the request front. Threads: any; one lock over its counts.
class port_test_limit {
 public:
  static constexpr uint32_t kPerAddress = 4;  // answers a second to one address
  static constexpr uint32_t kTotal = 64;      // answers a second in all (86 KB/s)

  enum verdict { answer, drop, drop_first_of_run };

  // now_ms: any monotonic clock in milliseconds.
  verdict admit(const boost::asio::ip::address& from, int64_t now_ms);

 private:
  std::mutex m_lock;
  int64_t m_window = -1;           // the second the counts are for
  uint32_t m_answered = 0;         // in that second, in all
  std::map<boost::asio::ip::address, uint32_t> m_by_address;  // answered there, in that second
  int64_t m_last_drop_window = -2;  // the second of the last drop
};

#endif
