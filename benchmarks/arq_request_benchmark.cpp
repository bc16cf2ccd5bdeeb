// Reading a receiver's retransmission request: the codec alone, and the whole way through
// the progressive sender to the session, as every download session takes it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "core/CBuffer.h"
#include "core/byte_order.h"
#include "qos/ArqRequest.h"
#include "qos/ProgressiveQoSSend.h"

namespace {

// A request for `count` consecutive numbers from 1000 on, 4-byte entries, as received.
std::unique_ptr<CBuffer> request(int64_t count) {
  const uint32_t length = 16 + 4 * static_cast<uint32_t>(count);
  auto buffer = std::make_unique<CBuffer>(length);
  buffer->length = length;
  uint8_t* p = buffer->begin();
  p[0] = 0x80;
  p[1] = 0x58;
  for (int i = 2; i < 12; ++i) p[i] = 0;
  byte_order::store_le16(p + 12, static_cast<uint16_t>(count));
  byte_order::store_le16(p + 14, 0);
  for (int64_t i = 0; i < count; ++i) {
    byte_order::store_le32(p + 16 + 4 * i, static_cast<uint32_t>(1000 + i));
  }
  return buffer;
}

void BM_ArqRequestParse(benchmark::State& state) {
  const auto datagram = request(state.range(0));
  uint32_t expected = 0;
  uint32_t max_burst = 0;
  for (auto _ : state) {
    ArqRequest parsed(4);
    benchmark::DoNotOptimize(parsed.parse(datagram->begin(), datagram->length));
    parsed.for_each_entry(expected, max_burst, [](uint32_t s) { benchmark::DoNotOptimize(s); });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// One lost packet, a short burst, and the most a 1452-byte datagram holds.
BENCHMARK(BM_ArqRequestParse)->Arg(1)->Arg(16)->Arg(359);

// The sink: nothing leaves through it here. The provider notes each number, as the download
// sink does.
struct null_sink : QoSSendHandler {
  bool qos_packet_ready(CBuffer* head, CBuffer* payload, bool) override {
    head->release();
    if (payload) payload->release();
    return true;
  }
  CBuffer* get_qos_buffer() override { return nullptr; }
};

struct noting_provider : old_data_provider {
  CBuffer* give_late_data(unsigned long sequence) override {
    last = sequence;
    return nullptr;
  }
  unsigned long last = 0;
};

void BM_ProgressiveSenderRequest(benchmark::State& state) {
  boost::asio::io_context io;
  null_sink sink;
  noting_provider provider;
  auto sender = std::make_shared<ProgressiveQoSSend>(io, &sink);
  sender->set_old_data_provider(&provider);
  sender->start(1024);
  const auto datagram = request(state.range(0));
  for (auto _ : state) {
    datagram->add_ref();  // the sender releases what it is given
    benchmark::DoNotOptimize(sender->queueBuffer(datagram.get()));
  }
  benchmark::DoNotOptimize(provider.last);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  sender->stop();
}
BENCHMARK(BM_ProgressiveSenderRequest)->Arg(1)->Arg(16)->Arg(359);

}  // namespace
