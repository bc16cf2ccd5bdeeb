/*
 * Takes a session request through its opening. screen() settles the peer type, open() then runs
 * the caller's parser, and refuse_unparsed() answers when that parser fails. Whatever depends on
 * the message is reached through the record passed in: its throttles, its peer type reader and its
 * refuse function. The records hold only addresses and literals, and several point at the same
 * throttle, so lines of different messages can count together.
 */
#include "session/admission_opening.h"

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "session/download_reply.h"
#include "session/download_request.h"
#include "session/pull_reply.h"
#include "session/pull_request.h"
#include "session/session_ids.h"

namespace {

using refusal = admission_opening::refusal;

// Only not_supported has a code of its own; any other refusal goes out as the generic error. The
// message id is handed on because 123 and 125 share this function.
void refuse_download(CBuffer* reply, refusal why, uint32_t message_id) {
  download_reply::error(reply,
                        why == refusal::not_supported
                            ? download_acceptor_handler::download_not_supported
                            : download_acceptor_handler::download_generic_error,
                        message_id);
}

// A pull is answered in the pull's form, whichever acceptor opens it.
void refuse_pull(CBuffer* reply, refusal why, uint32_t) {
  // The pull's error answer needs no message id; the unnamed parameter is there to fit the
  // record's function pointer.
  pull_reply::error(reply, why == refusal::not_supported
                               ? pull_acceptor_handler::pull_not_supported
                               : pull_acceptor_handler::pull_generic_error);
}

// The throttles of the opening's lines. A download's first two lines have their own, the two
// pulls count theirs together; the last two are counted together for the download acceptor's
// two messages and on their own for a live pull.
log_throttle download_no_peer_type(
    "download_acceptor::download_request_message - failed to parse message");
log_throttle download_multicast(
    "download_acceptor::on_udp_message V2_DOWNLOAD_SOURCE PT_Multi not supported");
log_throttle pull_no_peer_type("pull_acceptor::screen_peer - failed to parse request message");
// Both pull records point here, so a multicast pull that one acceptor declines and the next one
// sees counts twice.
log_throttle pull_multicast("pull_acceptor::on_udp_message V2_PULL_SOURCE PT_Multi not supported");
log_throttle file_peer_kind("download_acceptor - peers not supported");
log_throttle file_unparsed("download_acceptor - failed to parse the request");
log_throttle live_peer_kind("pull_acceptor::pull_request_message - ");
log_throttle live_unparsed(
    "pull_acceptor::pull_request_message - failed to parse request message");

}  // namespace

// The throttles are matched by position: no_peer_type, multicast, peer_kind, unparsed. They share
// one type, so a swapped pair would still compile and log under the wrong label.
const admission_opening::message admission_opening::kDownload{
    "download_acceptor::download_request_message",
    "failed to parse message",
    {&download_no_peer_type, &download_multicast, &file_peer_kind, &file_unparsed},
    download_request::peer_type_of,
    refuse_download,
};
const admission_opening::message admission_opening::kPullOfFile{
    "download_acceptor::pull_request_message",
    "failed to parse request message",
    {&pull_no_peer_type, &pull_multicast, &file_peer_kind, &file_unparsed},
    pull_request::peer_type_of,
    refuse_pull,
};
const admission_opening::message admission_opening::kLivePull{
    "pull_acceptor::pull_request_message",
    "failed to parse request message",
    {&pull_no_peer_type, &pull_multicast, &live_peer_kind, &live_unparsed},
    pull_request::peer_type_of,
    refuse_pull,
};

admission_opening::admission_opening(bool clients_allowed, bool servers_allowed)
    : m_clients_allowed(clients_allowed), m_servers_allowed(servers_allowed) {}

admission_opening::outcome admission_opening::screen(const message& m, const CBuffer* request,
                                                     CBuffer* reply, uint32_t message_id) const {
  uint8_t peer = 0;
  if (!m.peer_type_of(request, peer)) {
    RK_LOG_THROTTLED(4, *m.sites.no_peer_type)
        << m.operation << " - " << m.parse_failure << std::endl;
    m.refuse(reply, refusal::generic_error, message_id);
    return outcome::answered;
  }
  // Must come before the test below, which would take a multicast peer for a client. Declining
  // leaves the reply untouched, as the next acceptor needs.
  if (peer == PT_Multi) {
    RK_LOG_THROTTLED(5, *m.sites.multicast) << m.sites.multicast->what() << std::endl;
    return outcome::declined;
  }
  // Any value but PT_Server counts as a client, so an unknown peer type is judged by
  // m_clients_allowed.
  const bool is_server = peer == PT_Server;
  if (!(is_server ? m_servers_allowed : m_clients_allowed)) {
    RK_LOG_THROTTLED(3, *m.sites.peer_kind)
        << m.operation << " - " << (is_server ? "servers" : "clients") << " not supported"
        << std::endl;
    m.refuse(reply, refusal::not_supported, message_id);
    return outcome::answered;
  }
  return outcome::go_on;
}

void admission_opening::log_unregistered(const message& m) {
  RK_LOG_LIMITED_AS(3, "admission_opening - the session's channel could not be registered")
      << m.operation << " - the session's channel could not be registered: server full"
      << std::endl;
}

// Reached only after screen() let the peer through, so a malformed request from a barred kind of
// peer is answered as not supported, not with this generic error.
admission_opening::outcome admission_opening::refuse_unparsed(const message& m, CBuffer* reply,
                                                              uint32_t message_id) {
  RK_LOG_THROTTLED(4, *m.sites.unparsed) << m.operation << " - " << m.parse_failure << std::endl;
  m.refuse(reply, refusal::generic_error, message_id);
  return outcome::answered;
}
