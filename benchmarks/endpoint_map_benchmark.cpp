// Finding the handler of a datagram's sender: once per datagram received, without a lock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "transport/UDPNetwork.h"
#include "transport/UDPNetworkHandler.h"

namespace {

using endpoint = UDPNetwork::endpoint;

struct idle_handler : UDPNetworkHandler {
  bool handleReceive(const boost::system::error_code&, unsigned, CBuffer*, bool) override {
    return false;
  }
};

endpoint nth(uint32_t i) {
  return {boost::asio::ip::address_v4(0x0A000000u + i / 4), static_cast<uint16_t>(5000 + i % 4)};
}

// A map of `sessions` receivers.
std::unique_ptr<UDPNetwork::handler_map> filled(int64_t sessions) {
  auto map = std::make_unique<UDPNetwork::handler_map>();
  for (int64_t i = 0; i < sessions; ++i) {
    map->insert(nth(static_cast<uint32_t>(i)), std::make_shared<idle_handler>());
  }
  return map;
}

// A datagram from a registered receiver, with `range(0)` receivers registered.
void BM_EndpointMapFindHit(benchmark::State& state) {
  const int64_t sessions = state.range(0);
  const auto map = filled(sessions);
  std::shared_ptr<UDPNetworkHandler> out;
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map->find(nth(i), out));
    if (++i == sessions) i = 0;
  }
}
BENCHMARK(BM_EndpointMapFindHit)->Arg(1)->Arg(64)->Arg(1024);

// A datagram from an unknown sender (a new session's request), which goes to the acceptor.
void BM_EndpointMapFindMiss(benchmark::State& state) {
  const auto map = filled(state.range(0));
  std::shared_ptr<UDPNetworkHandler> out;
  const endpoint stranger(boost::asio::ip::address_v4(0xC0000207u), 40000);
  for (auto _ : state) benchmark::DoNotOptimize(map->find(stranger, out));
}
BENCHMARK(BM_EndpointMapFindMiss)->Arg(64)->Arg(1024);

// Every I/O thread routing datagrams of the same 64 receivers at once.
void BM_EndpointMapFindShared(benchmark::State& state) {
  static const auto map = filled(64);
  std::shared_ptr<UDPNetworkHandler> out;
  uint32_t i = static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(map->find(nth(i), out));
    i = (i + 1) % 64;
  }
}
BENCHMARK(BM_EndpointMapFindShared)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
