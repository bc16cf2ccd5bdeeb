/*
 * Drives the regular sender with a fake clock and a recording sink, and checks what it sends,
 * stores and resends. FastPut gives a packet its 12-byte media header, hands it to the sink and
 * keeps it in a ring of slots chosen by sequence number. queueBuffer then takes retransmission
 * requests and sends a held packet again, unless it has been replaced, has outlived the latency
 * window or was resent a moment ago. Settings go in before start, because start sizes the ring
 * from the latency and the packet rate. Reference counts show who still holds a buffer: the
 * caller, the sink or the store.
 */
#include <gtest/gtest.h>

#include "core/Ticks.h"
#include "core/mutex_lock.h"
#include "qos/QoSSend.h"
#include "support/log_capture.h"
#include "support/qos_test_support.h"

namespace {

// The captured lines without the buffer pools' own (the sender's header pool is one): the
// sender's life is written at the debug level, where the pools write theirs.
std::vector<std::string> sender_lines(const log_capture& log) {
  std::vector<std::string> lines;
  // Searching from position 0 can match only at the very start, so a line that merely mentions the
  // pool further on is kept.
  for (const std::string& line : log.lines())
    if (line.rfind("[D] CBufferPool::", 0) != 0) lines.push_back(line);
  return lines;
}

// The window holds size_ms * rate / 1000 packets, cut to a whole number, and the ring is the
// smallest power of two strictly greater than that, up to 65536. For 5 ms at 100 packets/s that is
// 500 / 1000 = 0 packets, so one entry; for 1000 ms at 32768 it is 32768 packets, so 65536
// entries.
TEST(CArqSendRing, SizeIsThePowerOfTwoAboveThePacketsInTheWindow) {
  struct ring_case {
    unsigned long size_ms;
    unsigned short rate;
    uint32_t size;
  };
  const ring_case cases[] = {
      {8000, 1024, 16384},  // 8192 packets
      {5, 100, 1},          // none: one entry
      {0, 0, 1},
      {1000, 1, 2},
      {1000, 1024, 2048},  // exactly a power of two still needs the next one
      {1000, 32767, 32768},
      {1000, 32768, 65536},
      {100000, 8192, 65536},         // capped
      {0xFFFFFFFFul, 65535, 65536},  // a product far past 32 bits is still capped
      {65536, 65535, 65536},         // 2^32 - 2^16 packets-ms: wraps in 32 bits, not in 64
  };
  for (const ring_case& c : cases) {
    EXPECT_EQ(CArqSend::ring_size(c.size_ms, c.rate), c.size)
        << c.size_ms << " ms at " << c.rate << " packets/s";
  }
}

// The regular sender with a view on its header pool.
class inspectable_sender : public QoSSend {
 public:
  using QoSSend::QoSSend;
  // Copies the shared pointer under m_mutex and asks for the size after letting go of the lock;
  // the copy keeps the pool alive meanwhile. Gives 0 while there is no pool, as before start.
  uint32_t header_pool_size() {
    std::shared_ptr<CBufferPool> pool;
    {
      mutex_lock hold(m_mutex);
      pool = m_header_pool;
    }
    return pool ? pool->size() : 0;
  }
};

class RegularSender : public ::testing::Test {
 protected:
  static constexpr uint32_t kSsrc = 0x11223344;

  // Must run before start if the ring is to fit the latency: 1000 ms at 100 packets/s needs 100
  // packets, so 128 slots. Jitter and extra keep their defaults.
  void configure(uint32_t latency_ms, uint32_t rtt_ms) {
    QoSSettings s;
    s.max_latency = latency_ms;
    s.rtt = rtt_ms;
    sender->SetSSRC(kSsrc);
    sender->configure_qos(s);
  }

  // FastPut takes the storage time from its caller, so packet ages in these tests follow the fake
  // clock: advancing it by 1 ms adds 90 ticks.
  uint32_t now_ticks() { return ticks.GetLocal32LCount(); }

  // A packet of 12 bytes of header room and 100 of payload, put out with that sequence
  // number and time stamp, stored at the current 90 kHz time.
  CBuffer* put(unsigned long sequence, bool separate_header = false, unsigned long ts = 1000) {
    // The fixture's own reference lasts for the whole test, so a stored packet stands at a count
    // of 2 and one the store has let go at 1.
    packets.push_back(packet(112));
    CBuffer* b = packets.back().get();
    EXPECT_TRUE(sender->FastPut(b, sequence, ts, now_ticks(), separate_header));
    return b;
  }

  bool request(const std::vector<uint32_t>& numbers) {
    return request_bytes(arq_request(numbers, 2));
  }

  bool request_bytes(const bytes_t& bytes) {
    auto buffer = datagram(bytes);
    // The result tells whether the payload type was accepted, not whether anything was resent:
    // malformed and unanswerable requests also give true. The count must reach 0 in either case.
    const bool taken = sender->queueBuffer(buffer.get());
    EXPECT_EQ(buffer->refcount, 0) << "the sender releases every datagram";
    return taken;
  }

  ArqSendStats arq_stats() {
    ArqSendStats s;
    // A value the call has to overwrite, so that the 0 expected below cannot be a leftover.
    unsigned int second = 99;
    EXPECT_TRUE(sender->GetArqStats(&s, &second));
    EXPECT_EQ(second, 0u);
    return s;
  }

  fake_clock clock{real_time_us()};
  Ticks ticks{90000};
  boost::asio::io_context io;
  recording_sink sink;
  std::vector<std::unique_ptr<CBuffer>> packets;  // destroyed after the sender lets go
  // Declared last and so destroyed first: it was given io and a pointer to the sink, and both have
  // to outlive it.
  std::shared_ptr<inspectable_sender> sender = std::make_shared<inspectable_sender>(io, &sink);
};

struct start_case {
  uint32_t latency_ms;
  unsigned short rate;
  uint32_t ring;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const start_case& c, std::ostream* os) {
  *os << c.latency_ms << " ms at " << c.rate << " packets/s";
}

class RegularSenderStart : public RegularSender,
                           public ::testing::WithParamInterface<start_case> {};

// The header pool follows the ring, with 512 buffers on top: 16384 + 512 = 16896 in the first case
// and 1 + 512 = 513 in the second.
TEST_P(RegularSenderStart, BuildsTheStoreAndAHeaderPoolForIt) {
  const start_case& c = GetParam();
  configure(c.latency_ms, 80);
  log_capture log(1);
  ASSERT_TRUE(sender->start(c.rate));
  const std::string rate = std::to_string(c.rate);
  const std::string latency = std::to_string(c.latency_ms);
  EXPECT_EQ(sender_lines(log), (std::vector<std::string>{
                                   "[D] QoSSend::start: max_packet_rate = " + rate +
                                       " m_qos.max_latency=" + latency + " m_qos.rtt=80",
                                   "[D] CArqSend::CArqSend() MPR = " + rate + " ML=" + latency,
                                   "[D] ArqSend::ArqSend buffer size = " + std::to_string(c.ring),
                               }));
  EXPECT_EQ(sender->header_pool_size(), c.ring + 512);
}

INSTANTIATE_TEST_SUITE_P(Examples, RegularSenderStart,
                         ::testing::Values(start_case{8000, 1024, 16384}, start_case{5, 100, 1},
                                           start_case{100000, 8192, 65536}),
                         [](const ::testing::TestParamInfo<start_case>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique in the suite, which gives names such as 8000ms_at_1024.
                           return std::to_string(info.param.latency_ms) + "ms_at_" +
                                  std::to_string(info.param.rate);
                         });

TEST_F(RegularSender, StartWithTheSameRateKeepsTheStoreAnotherRateReplacesIt) {
  configure(1000, 0);
  sender->start(100);
  CBuffer* kept = put(3);
  EXPECT_EQ(kept->refcount, 2) << "caller and store";

  log_capture log(1);
  sender->start(100);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(kept->refcount, 2);

  // 1000 ms at 200 packets/s is 200 packets, so the new ring has 256 slots where the old one had
  // 128. Stored packets are not carried over.
  sender->start(200);
  EXPECT_EQ(log.count("[D] CArqSend::~CArqSend()"), 1u);
  EXPECT_EQ(kept->refcount, 1) << "the old store let its packets go";
  EXPECT_EQ(sender->header_pool_size(), 256u + 512);
}

// The header is little-endian throughout. Sequence 0x12345 keeps its low 16 bits, 0x2345, and goes
// out as 45 23; time stamp 0x80000001 loses its top bit and goes out as 01 00 00 00; the SSRC
// comes last.
TEST_F(RegularSender, FastPutStampsTheMediaHeaderIntoThePacket) {
  configure(1000, 0);
  sender->start(100);
  CBuffer* b = put(0x12345, false, 0x80000001);
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sink.packets[0].head, b);
  EXPECT_EQ(sink.packets[0].payload, nullptr);
  EXPECT_FALSE(sink.packets[0].retransmission);
  EXPECT_EQ(sink.packets[0].head_wire, hex("80 56 45 23  01 00 00 00  44 33 22 11"));
  EXPECT_EQ(b->refcount, 2) << "the sink released its reference; the store keeps one";
}

// The header sits in a buffer of its own, so the payload bytes stay as they were. The store has to
// keep both buffers, because a resend needs the pair.
TEST_F(RegularSender, FastPutWithASeparateHeaderSendsItAheadOfThePacket) {
  configure(1000, 0);
  sender->start(100);
  CBuffer* b = put(7, true, 42);
  ASSERT_EQ(sink.packets.size(), 1u);
  const recording_sink::sent& p = sink.packets[0];
  EXPECT_NE(p.head, b);
  EXPECT_EQ(p.head->length, 12u);
  EXPECT_EQ(p.payload, b);
  EXPECT_EQ(p.head_wire, hex("80 56 07 00  2A 00 00 00  44 33 22 11"));
  EXPECT_EQ(bytes_t(b->begin(), b->begin() + 12), bytes_t(12, 0xEE)) << "packet untouched";
  EXPECT_EQ(p.head->refcount, 1) << "only the store holds the header now";
  EXPECT_EQ(b->refcount, 2);
}

TEST_F(RegularSender, FastPutWithoutHeaderBuffersSendsNothing) {
  configure(1000, 0);
  log_capture log;
  auto b = packet(112);
  EXPECT_FALSE(sender->FastPut(b.get(), 1, 0, now_ticks(), true));  // not started: no pool
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[E] QoSSend::FastPut - no header buffers available"});
  EXPECT_EQ(b->refcount, 1);
  EXPECT_TRUE(sink.packets.empty());
}

TEST_F(RegularSender, RefusedSendsAreLoggedAtDebugLevel) {
  configure(1000, 0);
  sender->start(100);
  sink.accept = false;
  log_capture log;
  auto b = packet(112);
  EXPECT_FALSE(sender->FastPut(b.get(), 1, 0, now_ticks(), false));
  EXPECT_FALSE(sender->FastPut(b.get(), 2, 0, now_ticks(), true));
  EXPECT_TRUE(log.contains("[D] QoSSend::FastPut failed"));
  EXPECT_TRUE(log.contains("[D] QoSSend::FastPut with header failed"));
  // Stopping drops the store, so only the caller's reference may be left: neither refused send,
  // with or without a separate header, may leak one.
  sender->stop();
  EXPECT_EQ(b->refcount, 1);
}

// A resend changes the second header byte from 56 to 58 and keeps the sequence number, time stamp
// and SSRC. The packet put as 0x10005 answers to 5, since only the low 16 bits travel. Both counts
// are back at 2 afterwards, so the packets can be resent again.
TEST_F(RegularSender, ResendCarriesTheRetransmissionHeader) {
  configure(1000, 0);
  sender->start(100);
  CBuffer* plain = put(0x10005, false, 0x1234);
  CBuffer* headed = put(6, true, 0x5678);
  sink.packets.clear();

  EXPECT_TRUE(request({5, 6}));
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[0].head, plain);
  EXPECT_EQ(sink.packets[0].payload, nullptr);
  EXPECT_TRUE(sink.packets[0].retransmission);
  EXPECT_EQ(sink.packets[0].head_wire, hex("80 58 05 00  34 12 00 00  44 33 22 11"));
  EXPECT_EQ(sink.packets[1].payload, headed);
  EXPECT_TRUE(sink.packets[1].retransmission);
  EXPECT_EQ(sink.packets[1].head_wire, hex("80 58 06 00  78 56 00 00  44 33 22 11"));
  EXPECT_EQ(plain->refcount, 2);
  EXPECT_EQ(headed->refcount, 2);
  const ArqSendStats s = arq_stats();
  EXPECT_EQ(s.retransmitted, 2u);
  EXPECT_EQ(s.max_burst, 1u);  // 6 continued 5
}

TEST_F(RegularSender, ANumberSharingItsSlotWithANewerOneIsASequenceError) {
  configure(1000, 0);
  sender->start(10);  // 10 packets in the window: 16 slots
  put(5);
  // 21 mod 16 = 5, so this packet takes the slot of the first. The stored number has to be
  // compared with the requested one, or a request for 5 would be answered with packet 21.
  put(5 + 16);
  sink.packets.clear();
  log_capture log;
  EXPECT_TRUE(request({5}));
  EXPECT_TRUE(sink.packets.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[W] CArqSend::ProcessBuffer: seq error stored = 21 requested = 5"});
  EXPECT_TRUE(request({21}));  // the entry stayed
  EXPECT_EQ(sink.packets.size(), 1u);
}

TEST_F(RegularSender, ASingleEntryRingKeepsOnlyTheLastPacket) {
  configure(5, 0);
  sender->start(100);
  CBuffer* first = put(1);
  put(2);
  EXPECT_EQ(first->refcount, 1) << "replaced in the only slot";
  log_capture log;
  EXPECT_TRUE(request({1}));
  EXPECT_TRUE(log.contains("[W] CArqSend::ProcessBuffer: seq error stored = 2 requested = 1"));
}

// The hold-off is half the round-trip time taken in 90 kHz ticks, 200 / 2 = 100, and counts from
// the last resend: the first request is served at once although the packet has just been put.
TEST_F(RegularSender, ARecentlyResentPacketWaitsOutItsHoldOff) {
  configure(1000, 200);  // hold-off: 100 ticks
  sender->start(100);
  put(5);
  sink.packets.clear();
  EXPECT_TRUE(request({5}));
  EXPECT_EQ(sink.packets.size(), 1u);

  log_capture log;
  EXPECT_TRUE(request({5}));
  EXPECT_EQ(log.count("[W] CArqSend::ProcessBuffer: seq 5 timed out"), 1u);
  log.clear();
  clock.advance(ms(1));  // 90 ticks
  EXPECT_TRUE(request({5}));
  EXPECT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(log.count("[W] CArqSend::ProcessBuffer: seq 5 timed out"), 1u);

  clock.advance(ms(1));  // 180 ticks
  // A request turned down does not restart the hold-off. Had the one at 90 ticks done so, only 90
  // ticks would have passed here and this one would be refused too.
  EXPECT_TRUE(request({5}));
  EXPECT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(arq_stats().retransmitted, 2u);
}

// Age counts from the time of storing, and a resend does not renew it: the packet resent at 99 ms
// is still dropped at 100 ms. The request that finds it too old empties the slot and counts it as
// expired; the next finds nothing and counts it as missing.
TEST_F(RegularSender, PacketsOlderThanTheWindowExpire) {
  configure(100, 0);
  sender->start(100);
  CBuffer* b = put(9, true);
  CBuffer* header = sink.packets.at(0).head;
  sink.packets.clear();
  clock.advance(ms(99));
  EXPECT_TRUE(request({9}));
  EXPECT_EQ(sink.packets.size(), 1u);

  clock.advance(ms(1));
  EXPECT_TRUE(request({9}));
  EXPECT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(b->refcount, 1) << "the store let the packet go";
  EXPECT_EQ(header->refcount, 0) << "and its header";
  EXPECT_TRUE(request({9}));  // nothing left in the slot
  const ArqSendStats s = arq_stats();
  EXPECT_EQ(s.retransmitted, 1u);
  EXPECT_EQ(s.expired, 1u);
  EXPECT_EQ(s.missing, 1u);
}

// A receiver asks for whatever numbers it likes: the ones the store does not hold are said
// once and then counted, not a line every twentieth (a request carries up to 359).
TEST_F(RegularSender, MissingPacketsAreSaidOnceAndThenCounted) {
  configure(1000, 0);
  sender->start(20);  // 32 slots, all empty
  log_capture log;
  std::vector<uint32_t> numbers;
  for (uint32_t s = 0; s < 40; ++s) numbers.push_back(s);
  EXPECT_TRUE(request(std::vector<uint32_t>(numbers.begin(), numbers.begin() + 19)));
  EXPECT_TRUE(request(std::vector<uint32_t>(numbers.begin() + 19, numbers.end())));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[W] CArqSend::ProcessBuffer: missing seq #0 tot:1",
                         }));
  EXPECT_EQ(arq_stats().missing, 40u);
  // The run length starts afresh with each request, but the last number is remembered across them.
  // So 19 counts as following 18 and the second request gives 21; a fresh start would give 20, and
  // one run over both requests more than 21.
  EXPECT_EQ(arq_stats().max_burst, 21u);  // 19..39 continue the first request's 0..18
}

// After the 12-byte header come a 32-bit count and 16-bit numbers. A count of 3 with room for two
// numbers rejects the whole request, so missing stays at 2. The 4-byte datagram gives 4 - 12 = -8,
// which needs a signed length. The cases share one sender, so the missing counts add up and their
// order matters.
TEST_F(RegularSender, RequestsWithShortEntriesAreCheckedAgainstTheirLength) {
  configure(1000, 0);
  sender->start(100);
  struct request_case {
    bytes_t bytes;
    std::vector<std::string> lines;
    uint32_t missing;
  };
  const request_case cases[] = {
      {hex("80 58 00 00 00 00 00 00 44 33 22 11  02 00 00"),
       {"[W] CArqSend: bad ARQ packet length: 3"},
       0},
      {hex("80 58 00 00 00 00 00 00 44 33 22 11  00 00 00 00"), {}, 0},
      {hex("80 58 00 00 00 00 00 00 44 33 22 11  02 00 00 00  01 00 02 00"),
       {"[W] CArqSend::ProcessBuffer: missing seq #1 tot:1"},
       2},
      {hex("80 58 00 00 00 00 00 00 44 33 22 11  03 00 00 00  01 00 02 00"),
       {"[W] CArqSend: bad ARQ request. num requests=3"},
       2},
      {hex("80 58 00 00"), {"[W] CArqSend: bad ARQ packet length: -8"}, 2},
  };
  for (const request_case& c : cases) {
    log_capture log(3);
    EXPECT_TRUE(request_bytes(c.bytes));
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(arq_stats().missing, c.missing);
  }
}

// The type is read from the second byte, here the 56 of a media packet, and printed in
// hexadecimal. This is the case where queueBuffer gives false.
TEST_F(RegularSender, OtherPayloadTypesAreRefused) {
  configure(1000, 0);
  sender->start(100);
  log_capture log;
  EXPECT_FALSE(request_bytes(hex("80 56 00 00 00 00 00 00 44 33 22 11  01 00 00 00  01 00")));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[E] QoSSend::queueBuffer() - incorrect payload type received PT=56"});
  EXPECT_EQ(arq_stats().missing, 0u);
}

// Without start there is no store, yet the datagram is still released and reported as taken, and
// the statistics read as zeros.
TEST_F(RegularSender, RequestsWithoutAStoreAreReleasedUnread) {
  log_capture log;
  EXPECT_TRUE(request({1, 2}));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(arq_stats(), ArqSendStats());
}

// The ring was sized for 100 ms at 100 packets/s: 10 packets, 16 slots. The new window alone would
// call for 128, but update_qos leaves the ring and the header pool alone, so packet 4 survives and
// can be served at an age of 500 ms.
TEST_F(RegularSender, UpdateQosMovesTheWindowButKeepsTheRing) {
  configure(100, 0);
  sender->start(100);
  put(4);
  QoSSettings s;
  sender->query_qos(s);
  s.max_latency = 1000;
  s.rtt = 40;
  log_capture log(1);
  ASSERT_TRUE(sender->update_qos(s));
  EXPECT_TRUE(log.lines().empty()) << "no new store";
  QoSSettings now;
  sender->query_qos(now);
  EXPECT_EQ(now, s);

  clock.advance(ms(500));  // past the old window, within the new one
  sink.packets.clear();
  EXPECT_TRUE(request({4}));
  EXPECT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sender->header_pool_size(), 16u + 512);
}

TEST_F(RegularSender, ClearStatsZeroesTheStoreCounters) {
  configure(1000, 0);
  sender->start(100);
  put(1);
  // One hit and two misses, so more than one counter is above zero before the clearing.
  EXPECT_TRUE(request({1, 2, 3}));
  ASSERT_NE(arq_stats(), ArqSendStats());
  EXPECT_TRUE(sender->ClearStats());
  EXPECT_EQ(arq_stats(), ArqSendStats());
}

TEST_F(RegularSender, TakesNoOldDataProvider) {
  recording_provider provider;
  EXPECT_FALSE(sender->set_old_data_provider(&provider));
}

TEST_F(RegularSender, StopLetsTheStoredPacketsGo) {
  configure(1000, 0);
  sender->start(100);
  CBuffer* b = put(1, true);
  log_capture log(1);
  sender->stop();
  EXPECT_EQ(b->refcount, 1);
  EXPECT_EQ(log.count("[D] CArqSend::~CArqSend()"), 1u);
  // Nobody to send to any more: the packet is released and success reported.
  auto late = packet(112);
  EXPECT_TRUE(sender->FastPut(late.get(), 2, 0, now_ticks(), false));
  EXPECT_EQ(late->refcount, 1);
}

// Default settings and a rate of 0 still build a store, with a single entry. The inner block ends
// the sender without stop, so that its last lines are captured before the comparison; the store
// goes before the sender reports its own end.
TEST(RegularSenderLife, LogsItsMakingAndEnd) {
  log_capture log(1);
  boost::asio::io_context io;
  recording_sink sink;
  {
    auto sender = std::make_shared<QoSSend>(io, &sink);
    sender->start(0);
  }
  EXPECT_EQ(sender_lines(log), (std::vector<std::string>{
                                   "[D] QoSSend::QoSSend()",
                                   "[D] QoSSend::start: max_packet_rate = 0 m_qos.max_latency=0 "
                                   "m_qos.rtt=0",
                                   "[D] CArqSend::CArqSend() MPR = 0 ML=0",
                                   "[D] ArqSend::ArqSend buffer size = 1",
                                   "[D] CArqSend::~CArqSend()",
                                   "[D] QoSSend::~QoSSend()",
                               }));
}

}  // namespace
