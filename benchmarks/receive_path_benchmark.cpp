// The way of every received datagram: through a public socket and the network's routing to
// the sender's channel, and through the channel to its user, on one I/O thread and on
// several at once; and the synchronous send every answer and re-send takes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/byte_order.h"
#include "transport/SendRecvHandler.h"
#include "transport/UDPNetwork.h"
#include "transport/UDPSendRecv.h"

namespace {

using udp = boost::asio::ip::udp;

const udp::endpoint kLoopback(boost::asio::ip::make_address_v4("127.0.0.1"), 0);

std::shared_ptr<CBufferPool> pool(unsigned n) {
  auto p = std::make_shared<CBufferPool>(1452, 1);
  p->set_size(n);
  return p;
}

// A network whose sends only release what they are given.
class null_network : public UDPNetwork {
 public:
  null_network(boost::asio::io_context& io, std::shared_ptr<CBufferPool> p)
      : UDPNetwork(io, std::move(p), std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f) {}
  bool send(endpoint, unsigned, CBuffer* head, CBuffer* payload, bool) override {
    if (payload) payload->release();
    head->release();
    return true;
  }
};

// A session that takes every datagram and answers nothing.
class counting_sink : public SendRecvHandler {
 public:
  std::atomic<uint32_t> seen{0};
  void on_message(CBuffer* buf) override { take(buf); }
  CBuffer* on_qirx_message(CBuffer* buf) override {
    take(buf);
    return nullptr;
  }
  void on_qirx_reply(CBuffer* buf) override { take(buf); }
  void on_send_failed(CBuffer* buf, SR_SendError) override { buf->release(); }
  CBuffer* on_sendrecv_need_buffer() override { return nullptr; }

 private:
  void take(CBuffer* buf) {
    seen.fetch_add(1, std::memory_order_relaxed);
    buf->release();
  }
};

// A header as it arrives, SSRC 0x11223344.
void write_header(CBuffer* buf, uint8_t payload_type, uint16_t kind) {
  uint8_t* p = buf->begin();
  p[0] = 0x80;
  p[1] = payload_type;
  byte_order::store_le16(p + 2, kind);
  byte_order::store_le32(p + 4, 1);
  byte_order::store_le32(p + 8, 0x11223344);
  buf->length = 12;
}

// The channel's share of a datagram: a retransmission request (payload type 88, no
// serialisation) or a one-way session message, from range(0) threads into one channel.
template <uint8_t PayloadType>
void BM_ChannelReceive(benchmark::State& state) {
  static boost::asio::io_context io;
  static std::shared_ptr<CBufferPool> buffers;
  static std::shared_ptr<UDPSendRecv> channel;
  static std::shared_ptr<counting_sink> sink;
  if (state.thread_index() == 0) {
    buffers = pool(256);
    auto net = std::make_shared<null_network>(io, buffers);
    channel =
        std::make_shared<UDPSendRecv>(io, net, udp::endpoint(kLoopback.address(), 5000), 0, true);
    sink = std::make_shared<counting_sink>();
    channel->setSSRC(0x11223344);
    channel->start(sink);
  }
  for (auto _ : state) {
    CBuffer* buf = buffers->GetBuffer();
    if (!buf) continue;
    write_header(buf, PayloadType, 0);
    channel->handleReceive({}, 12, buf, false);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    channel->stop();
    channel.reset();
    sink.reset();
    io.restart();
    io.poll();
  }
}
BENCHMARK_TEMPLATE(BM_ChannelReceive, 0x58)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ChannelReceive, 0x60)->ThreadRange(1, 4)->UseRealTime();

// A channel answering a kind-2 request: the answer leaves through the network's send.
void BM_ChannelAnswer(benchmark::State& state) {
  boost::asio::io_context io;
  auto buffers = pool(64);
  auto net = std::make_shared<null_network>(io, buffers);
  auto channel =
      std::make_shared<UDPSendRecv>(io, net, udp::endpoint(kLoopback.address(), 5000), 0, true);
  struct answering_sink : counting_sink {
    CBuffer* on_qirx_message(CBuffer* buf) override { return buf; }
  };
  auto sink = std::make_shared<answering_sink>();
  channel->start(sink);
  for (auto _ : state) {
    CBuffer* buf = buffers->GetBuffer();
    write_header(buf, 0x60, 2);
    channel->handleReceive({}, 12, buf, false);
  }
  state.SetItemsProcessed(state.iterations());
  channel->stop();
  net->stop();
  channel.reset();
  io.restart();
  io.poll();
}
BENCHMARK(BM_ChannelAnswer);

// The whole receive path over loopback: a client sends bursts of 32 datagrams to a network
// read by range(0) I/O threads, whose channel hands them to its user.
void BM_NetworkReceive(benchmark::State& state) {
  constexpr int kBurst = 32;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  auto buffers = pool(256);
  auto net =
      std::make_shared<UDPNetwork>(io, buffers, std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f);
  net->start(uint16_t{0}, "127.0.0.1", 10);
  const udp::endpoint to(kLoopback.address(), net->getPort(0));

  boost::asio::io_context client_io;
  udp::socket client(client_io, kLoopback);
  client.set_option(boost::asio::socket_base::send_buffer_size(1 << 20));
  auto channel = std::make_shared<UDPSendRecv>(io, net, client.local_endpoint(), 0, true);
  auto sink = std::make_shared<counting_sink>();
  channel->start(sink);

  std::vector<std::thread> threads;
  for (int i = 0; i < state.range(0); ++i) threads.emplace_back([&io] { io.run(); });

  uint8_t datagram[64] = {0x80, 0x58};
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) client.send_to(boost::asio::buffer(datagram), to);
    sent += kBurst;
    // Lets the readers keep up, so the socket's receive buffer does not overflow; datagrams
    // the kernel dropped never come, so the wait is bounded.
    const auto caught_up_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sink->seen.load(std::memory_order_relaxed) + 2 * kBurst < sent &&
           std::chrono::steady_clock::now() < caught_up_by) {
      std::this_thread::yield();
    }
    if (sink->seen.load() + 2 * kBurst < sent) {
      state.SkipWithError("the readers fell behind: datagrams were dropped");
      break;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (sink->seen.load() < sent && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  state.SetItemsProcessed(sink->seen.load());

  channel->stop();
  net->stop();
  work.reset();
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_NetworkReceive)->Arg(1)->Arg(4)->UseRealTime();

// Synchronous sends of 100-byte datagrams from range(0) threads on one socket.
void BM_NetworkSend(benchmark::State& state) {
  static boost::asio::io_context io;
  static std::shared_ptr<CBufferPool> buffers;
  static std::shared_ptr<UDPNetwork> net;
  static boost::asio::io_context sink_io;
  static std::unique_ptr<udp::socket> sink;
  static udp::endpoint to;  // read only inside the loop: the other threads wait for this setup
  if (state.thread_index() == 0) {
    buffers = pool(64);
    net = std::make_shared<UDPNetwork>(io, buffers, std::weak_ptr<UDPNetworkAcceptor>(), true,
                                       -1.0f);
    net->start(uint16_t{0}, "127.0.0.1", 1);
    sink = std::make_unique<udp::socket>(sink_io, kLoopback);  // never read: the kernel drops
    to = sink->local_endpoint();
  }
  for (auto _ : state) {
    CBuffer* buf = buffers->GetBuffer();
    if (!buf) continue;
    buf->length = 100;
    net->send(to, 0, buf, nullptr, true);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    net->stop();
    net.reset();
    sink.reset();
    io.restart();
    io.poll();
  }
}
BENCHMARK(BM_NetworkSend)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
