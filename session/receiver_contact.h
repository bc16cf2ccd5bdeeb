#ifndef RELAYKEEPER_SESSION_RECEIVER_CONTACT_H
#define RELAYKEEPER_SESSION_RECEIVER_CONTACT_H

#include <atomic>
#include <cstdint>

// Whether a session has heard from its receiver since the server answered its request, and
// what the session may send until it has. A request names its receiver only by the address
// it came from, which any sender can forge, and the protocol has no check that the address
// asked: one forged request made the server stream to whoever it named for the 40 s of the
// time-out, and held a client slot (or the named node id) as long. Anything from the
// receiver's endpoint after the answer (a keep-alive, a retransmission request, a renewal,
// any session message) shows that someone there speaks the protocol; until then:
//  - the session sends at most kBudgetMs worth of packets at its first packet-rate limit.
//    Within its window that limit lets out at most limit x elapsed packets, so a receiver
//    heard within 1.5 s of the session's start is never held by the budget: the test
//    receiver sends its first keep-alive 1 s after the answer (and asks for lost packets
//    before that), which leaves half a second for a loaded machine and a lost keep-alive,
//    re-sent after 100 ms. A forged request costs the address it names that much: 192
//    packets (about 260 KB) at the first limit of 128 for a remote address, 1,500 (about
//    2 MB) at 1,000 for a local one, where 40 s at that limit cost 40 MB.
//  - after kSilentTimeoutUs the session ends as timed out;
//  - a new request that finds the server full, or the node id taken, by such a session
//    takes its place (give_way), once the session is kGraceUs old: a receiver that plays is
//    not yet heard in its first second, and a second receiver asking then must not push it
//    out.
// A forger who also sends blind keep-alives cannot be told apart without changing the
// protocol; this bounds what a single request costs.
//
// Owner: the network sink. Threads: hear, heard, give_way and holding from any thread
// (atomics); set_budget, may_send and count_sent from the thread that sends, under the
// sink's lock. No lock of its own.
class receiver_contact {
 public:
  static constexpr int64_t kBudgetMs = 1500;
  static constexpr int64_t kSilentTimeoutUs = 10 * 1000000LL;
  static constexpr int64_t kGraceUs = kBudgetMs * 1000;

  // Something arrived from the receiver's endpoint. True the first time only, and not once
  // the session has given way.
  bool hear();
  bool heard() const { return m_state.load() == kHeard; }
  // Gives the session up for a new request: true when nothing was heard in the kGraceUs
  // since `start` (or more), and nothing heard from now on counts; false, changing nothing,
  // once the receiver was heard or while the session is younger.
  bool give_way(int64_t start, int64_t now);

  // The budget from the session's first packet-rate limit (packets a second).
  void set_budget(uint32_t first_limit);
  uint32_t budget() const { return m_budget.load(); }
  // Whether one more packet may go; count_sent counts it against the budget.
  bool may_send() const { return heard() || !spent(); }
  void count_sent();
  // Whether the budget was spent. Counting stops once the receiver is heard, so after hear
  // this tells whether the sender may have seen holding() and waits to be woken.
  bool spent() const { return m_sent.load() >= m_budget.load(); }
  // The budget is spent and nothing was heard: the session sends nothing until it is.
  bool holding() const { return !may_send(); }
  // The session has heard nothing for kSilentTimeoutUs since `start`.
  bool silent_too_long(int64_t start, int64_t now) const {
    return !heard() && now - start >= kSilentTimeoutUs;
  }

 private:
  static constexpr uint32_t kUnheard = 0;
  static constexpr uint32_t kHeard = 1;
  static constexpr uint32_t kGivenWay = 2;

  std::atomic<uint32_t> m_state{kUnheard};
  std::atomic<uint32_t> m_budget{0};
  std::atomic<uint32_t> m_sent{0};
};

#endif
