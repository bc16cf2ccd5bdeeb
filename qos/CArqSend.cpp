/*
 * Keeps sent packets in a ring and sends them again on request. Store() puts a packet in the slot
 * given by the low bits of its sequence number, in place of the one there before.
 * handleArqRequest() checks a request and hands its numbers to serve(), which resends, holds back
 * or expires the entry. A slot owns one reference to each buffer it holds, and clear() gives them
 * back.
 */
#include "qos/CArqSend.h"

#include <algorithm>
#include <limits>

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "qos/ArqRequest.h"
#include "qos/media_header.h"
#include "transport/RtpHeader.h"

namespace {

constexpr unsigned kEntrySize = 2;
constexpr uint32_t kTicksPerMs = 90;

// The window in 90 kHz ticks. Ages are compared as signed 32-bit differences, so a window
// beyond 2^31 ticks (about 6.6 hours) would turn fresh packets into old ones: it is capped.
uint32_t window_ticks(unsigned long window_ms) {
  // Multiplied in 64 bits, so a huge window reaches the cap instead of wrapping to a small one
  // first.
  const uint64_t ticks = static_cast<uint64_t>(window_ms) * kTicksPerMs;
  return static_cast<uint32_t>(std::min<uint64_t>(ticks, std::numeric_limits<int32_t>::max()));
}

// Ages and hold-offs live on a wrapping 32-bit clock.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

uint32_t CArqSend::ring_size(unsigned long size_ms, unsigned short max_packet_rate) {
  const uint64_t packets = static_cast<uint64_t>(size_ms) * max_packet_rate / 1000;
  if (packets >= kMaxSize / 2) return kMaxSize;
  // A power of two lets sequence & (m_size - 1) pick the slot. The result is larger than the
  // packet count: 1000 ms at 500 packets a second gives 512, a count of 512 gives 1024, and zero
  // gives 1.
  uint32_t size = 1;
  while (size <= packets) size <<= 1;  // at most 16 steps: packets < kMaxSize / 2
  return size;
}

CArqSend::CArqSend(arq_send_handler* handler, unsigned long holdoff, unsigned long window_ms,
                   unsigned long size_ms, unsigned short max_packet_rate,
                   std::shared_ptr<Ticks> ticks)
    : m_size(ring_size(size_ms, max_packet_rate)),
      m_handler(handler),
      m_holdoff(static_cast<uint32_t>(holdoff)),
      m_window(window_ticks(window_ms)),
      m_ticks(std::move(ticks)) {
  RK_LOG(1) << "CArqSend::CArqSend() MPR = " << max_packet_rate << " ML=" << size_ms << std::endl;
  RK_LOG(1) << "ArqSend::ArqSend buffer size = " << m_size << std::endl;
  m_ring.resize(m_size);
}

CArqSend::~CArqSend() {
  for (entry& e : m_ring) clear(e);
  RK_LOG(1) << "CArqSend::~CArqSend()" << std::endl;
}

// A new window applies at once to stored packets, since serve() adds it to their store time; a
// hold-off already running keeps its old end.
bool CArqSend::updateQosSettings(unsigned long holdoff, unsigned long window_ms) {
  m_window = window_ticks(window_ms);
  m_holdoff = static_cast<uint32_t>(holdoff);
  return true;
}

bool CArqSend::start() {
  m_started = true;
  return true;
}

// Only request handling looks at the flag: Store() goes on filling the ring while stopped, and the
// stored packets stay.
bool CArqSend::stop() {
  m_started = false;
  return true;
}

bool CArqSend::Store(CBuffer* data, CBuffer* header, unsigned long store_time,
                     unsigned long timestamp, unsigned short sequence, unsigned long ssrc) {
  // With 512 slots, sequence 1000 goes to slot 488, as does 1512, which then replaces it.
  entry& e = m_ring[sequence & (m_size - 1)];
  clear(e);
  data->add_ref();
  if (header) header->add_ref();
  e.data = data;
  e.header = header;
  // Must come from the same clock as m_ticks, because serve() compares the two.
  e.store_time = static_cast<uint32_t>(store_time);
  e.timestamp = static_cast<uint32_t>(timestamp);
  e.sequence = sequence;
  e.ssrc = static_cast<uint32_t>(ssrc);
  return true;
}

void CArqSend::handleArqRequest(CBuffer* request) {
  if (!m_started) return;
  ArqRequest parsed(kEntrySize);
  switch (parsed.parse(request->begin(), request->length)) {
    case ArqRequest::bad_length:
      RK_LOG_LIMITED(3, "CArqSend: bad ARQ packet length: ") << parsed.body_length() << std::endl;
      return;
    case ArqRequest::bad_count:
      RK_LOG_LIMITED(3, "CArqSend: bad ARQ request. num requests=")
          << parsed.count() << std::endl;
      return;
    case ArqRequest::ok:
      break;
  }
  // Both counters go by reference and so outlast the request. The cast loses nothing, as the
  // entries are two bytes wide.
  parsed.for_each_entry(m_expected, m_max_burst,
                        [this](uint32_t s) { serve(static_cast<uint16_t>(s)); });
}

void CArqSend::serve(uint16_t s) {
  const uint32_t now = m_ticks->GetLocal32LCount();
  entry& e = m_ring[s & (m_size - 1)];
  if (!e.data) {
    clear(e);
    ++m_missing;
    RK_LOG_LIMITED(3, "CArqSend::ProcessBuffer: missing seq #")
        << s << " tot:" << m_missing << std::endl;
  } else if (e.sequence != s) {
    // The slot holds another packet with the same low bits; it stays for a request of its own
    // number.
    RK_LOG_LIMITED(3, "CArqSend::ProcessBuffer: seq error stored = ")
        << e.sequence << " requested = " << s << std::endl;
  } else if (e.resent && before(now, e.holdoff_until)) {
    // The earlier copy may still be on its way. The resent flag is needed because the zero
    // holdoff_until of a packet not yet resent would look like the future for half of the wrapping
    // clock.
    RK_LOG_LIMITED(3, "CArqSend::ProcessBuffer: seq ") << s << " timed out" << std::endl;
  } else if (before(now, e.store_time + m_window)) {
    // Stored at 1000 with a window of 9000 ticks, a packet is resent up to 9999 and expires from
    // 10000 on.
    resend(e);
  } else {
    // The slot is emptied, so asking for the same number again counts as missing, not as expired.
    clear(e);
    ++m_expired;
  }
}

void CArqSend::resend(entry& e) {
  CBuffer* head = e.header ? e.header : e.data;
  // Written over the start of the stored buffer itself, without a copy: the header buffer if there
  // is one, otherwise the data.
  write_media_header(head->begin(), 0x80, RTP_PT_ARQ, static_cast<uint16_t>(e.sequence),
                     e.timestamp, e.ssrc);
  // Each buffer passed to the handler gets a reference of its own; the slot keeps its reference,
  // so the packet can be requested again.
  e.data->add_ref();
  if (e.header) {
    e.header->add_ref();
    m_handler->arq_retransmit(e.header, e.data);
  } else {
    m_handler->arq_retransmit(e.data, nullptr);
  }
  // m_holdoff is added unscaled, so it is given in clock ticks, unlike the window, which comes in
  // milliseconds.
  e.holdoff_until = m_ticks->GetLocal32LCount() + m_holdoff;
  e.resent = true;
  ++m_retransmitted;
}

void CArqSend::clear(entry& e) {
  if (e.data) e.data->release();
  if (e.header) e.header->release();
  // Resets the pointers too, so clearing an empty slot again releases nothing twice.
  e = entry();
}

ArqSendStats CArqSend::stats() const {
  ArqSendStats s;
  s.retransmitted = m_retransmitted;
  s.missing = m_missing;
  s.max_burst = m_max_burst;
  s.reserved = m_reserved;
  s.expired = m_expired;
  return s;
}

// m_expected is left alone: it marks a place in the number sequence and is no statistic.
void CArqSend::clear_stats() {
  m_retransmitted = m_missing = m_max_burst = m_reserved = m_expired = 0;
}
