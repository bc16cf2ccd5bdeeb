/*
 * Turns a retransmission request into calls to the handler, one for each sequence number the
 * parser delivers, after refusing requests of a bad length or count. The started flag decides
 * whether a request is looked at, and the run and burst counters are members so that they outlast
 * a single request.
 */
#include "qos/ProgressiveArqSend.h"

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "qos/ArqRequest.h"

namespace {

constexpr unsigned kEntrySize = 4;

}  // namespace

ProgressiveArqSend::ProgressiveArqSend(progressive_arq_send_handler* handler, unsigned long,
                                       unsigned short, std::shared_ptr<Ticks> ticks,
                                       unsigned int ssrc)
    : m_handler(handler), m_ssrc(ssrc), m_ticks(std::move(ticks)) {
  RK_LOG(1) << "ProgressiveArqSend::ProgressiveArqSend()" << std::endl;
}

ProgressiveArqSend::~ProgressiveArqSend() {
  RK_LOG(1) << "ProgressiveArqSend::~ProgressiveArqSend()" << std::endl;
}

bool ProgressiveArqSend::start() {
  m_started = true;
  return true;
}

bool ProgressiveArqSend::stop() {
  m_started = false;
  return true;
}

void ProgressiveArqSend::handleArqRequest(CBuffer* request) {
  // A caller may still hold its own copy of the responder after the sender's stop took it out, so
  // this flag is what turns such a late request away.
  if (!m_started) return;
  ArqRequest parsed(kEntrySize);
  switch (parsed.parse(request->begin(), request->length)) {
    case ArqRequest::bad_length:
      RK_LOG_LIMITED(3, "ProgressiveArqSend: bad ARQ packet length: ")
          << parsed.body_length() << std::endl;
      return;
    case ArqRequest::bad_count:
      RK_LOG_LIMITED(3, "ProgressiveArqSend: bad ARQ request. num requests=")
          << parsed.count() << std::endl;
      return;
    case ArqRequest::ok:
      break;
  }
  parsed.for_each_entry(m_expected, m_max_burst,
                        [this](uint32_t s) { m_handler->give_late_data(s); });
}
