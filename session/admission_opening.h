#ifndef RELAYKEEPER_SESSION_ADMISSION_OPENING_H
#define RELAYKEEPER_SESSION_ADMISSION_OPENING_H

#include <cstdint>

class CBuffer;
class log_throttle;

// The first steps of every request for a session, taken before anything is made for it:
//   1. the peer type is read; a request that ends before it is answered with a generic error;
//   2. a multicast peer is declined, so that the next acceptor may see the request;
//   3. a peer of a kind this server does not take (servers, clients) is answered as not
//      supported;
//   4. the request is parsed; one that fails is answered with a generic error.
// A download (V2_DOWNLOAD_SOURCE), the pull of a file and a live pull (both V2_PULL_SOURCE)
// open alike. What differs between them, the name their lines carry, how their peer type is
// read and their error answer's form, is a record of each (kDownload, kPullOfFile,
// kLivePull); how the request is parsed is the caller's, handed to open().
//
// Owner: each acceptor holds one. Threads: the acceptor's (I/O pool threads inside the
// UDPAcceptor's lock); it holds two constant flags and takes no lock. The records' throttles
// are shared by both acceptors and admit lines from any thread.
class admission_opening {
 public:
  enum class outcome {
    go_on,     // parsed: the acceptor admits it
    answered,  // refused: the reply holds the answer
    declined,  // not this acceptor's: no answer, the next one may take it
  };
  // The two answers the opening gives, each written in its message's own form.
  enum class refusal { generic_error, not_supported };

  // The throttles of the opening's lines. Messages whose lines are counted together hold
  // the same one; each throttle's label is what its count line says, and a multicast
  // peer's line is its throttle's what().
  struct throttles {
    log_throttle* no_peer_type;
    log_throttle* multicast;
    log_throttle* peer_kind;
    log_throttle* unparsed;
  };

  // What differs between the messages at their opening.
  struct message {
    // Starts the lines: "<operation> - servers not supported".
    const char* operation;
    // "<operation> - <parse_failure>" for a request that ends before its peer type or fails
    // to parse.
    const char* parse_failure;
    throttles sites;
    bool (*peer_type_of)(const CBuffer* request, uint8_t& peer);
    // Writes the answer; message_id is the request's.
    void (*refuse)(CBuffer* reply, refusal why, uint32_t message_id);
  };

  static const message kDownload;    // 123, 125 at the download acceptor
  static const message kPullOfFile;  // 101 at the download acceptor
  static const message kLivePull;    // 101 at the pull acceptor

  // The line for an admitted session whose channel the network had no room for; the
  // acceptor answers it as full.
  static void log_unregistered(const message& m);

  admission_opening(bool clients_allowed, bool servers_allowed);

  // Takes `request` (of `message_id`) through the opening of `m`; on go_on, `out` holds it
  // as `parse` read it. A refusal's answer is written into `reply`.
  template <class Request>
  outcome open(const message& m, bool (*parse)(const CBuffer*, Request&), const CBuffer* request,
               CBuffer* reply, uint32_t message_id, Request& out) const {
    const outcome screened = screen(m, request, reply, message_id);
    if (screened != outcome::go_on || parse(request, out)) return screened;
    return refuse_unparsed(m, reply, message_id);
  }

 private:
  // Steps 1 to 3.
  outcome screen(const message& m, const CBuffer* request, CBuffer* reply,
                 uint32_t message_id) const;
  static outcome refuse_unparsed(const message& m, CBuffer* reply, uint32_t message_id);

  const bool m_clients_allowed;
  const bool m_servers_allowed;
};

#endif
