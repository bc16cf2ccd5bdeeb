#ifndef RELAYKEEPER_TRANSPORT_REPLYGATE_H
#define RELAYKEEPER_TRANSPORT_REPLYGATE_H

#include <atomic>
#include <memory>

// The answer to a request that opens a session is finished in two steps on the acceptor's
// thread: its handler writes the session message (and gives the same buffer to the new
// session's channel with addReply, after having started that channel), then the acceptor
// writes and converts the header. A repeated request may reach the started channel in
// between, and the channel must not send the buffer while it is still being written.
//
// The acceptor makes a gate current on its thread for the length of its handler's call;
// addReply picks it up with the answer, and the channel sends that answer only once the
// acceptor has opened the gate: after the last byte was written, or once it is clear that
// the acceptor will not write it at all.
//
// Owner: the acceptor and the channel that keeps the answer, together. Threads: the
// acceptor's I/O pool thread makes and opens it; a repeat of the request, on any I/O pool
// thread, asks whether it is open (an atomic flag, no lock).
class ReplyGate {
 public:
  // Makes `gate` the current gate of this thread until the scope ends.
  class scope {
   public:
    explicit scope(std::shared_ptr<ReplyGate> gate);
    ~scope();

    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

   private:
    std::shared_ptr<ReplyGate> m_gate;
    const std::shared_ptr<ReplyGate>* m_outer;
  };

  // Opens `gate` when the scope ends, however it ends.
  class opener {
   public:
    explicit opener(std::shared_ptr<ReplyGate> gate) : m_gate(std::move(gate)) {}
    ~opener() { m_gate->open(); }

    opener(const opener&) = delete;
    opener& operator=(const opener&) = delete;

   private:
    const std::shared_ptr<ReplyGate> m_gate;
  };

  // The gate of the answer being written on this thread; null outside an acceptor's handler.
  static std::shared_ptr<ReplyGate> current();

  void open() { m_open.store(true, std::memory_order_release); }
  bool is_open() const { return m_open.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_open{false};
};

#endif
