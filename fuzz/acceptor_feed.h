#ifndef RELAYKEEPER_FUZZ_ACCEPTOR_FEED_H
#define RELAYKEEPER_FUZZ_ACCEPTOR_FEED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "core/CBuffer.h"
#include "fuzz_input.h"
#include "transport/UDPAcceptor.h"

// The most datagrams one input sends, and the largest a public receive reads.
constexpr unsigned kMaxDatagrams = 8;
constexpr uint32_t kDatagramCapacity = 1452;

// Hands the input's records to the acceptor as datagrams from one address and one of four
// ports, as a receive would. Each lies in a buffer sized exactly, so a read past the datagram
// shows; the acceptor must let every request go before the next one arrives.
//
// Owner: one LLVMFuzzerTestOneInput call; one thread.
inline void feed_datagrams(fuzz_input& in, UDPAcceptor& acceptor) {
  for (unsigned i = 0; i < kMaxDatagrams && !in.empty(); ++i) {
    const uint16_t port = static_cast<uint16_t>(40000 + (in.byte() & 3));
    const std::vector<uint8_t> bytes = in.record();
    const std::size_t length = std::min<std::size_t>(bytes.size(), kDatagramCapacity);
    auto buffer = std::make_unique<CBuffer>(std::max<std::size_t>(length, 1));
    if (length) std::memcpy(buffer->data, bytes.data(), length);
    buffer->add_ref();
    acceptor.handleReceive({}, static_cast<unsigned>(length), buffer.get(), 0,
                           {boost::asio::ip::make_address_v4("192.0.2.9"), port});
    if (buffer->refcount.load() != 0) __builtin_trap();
  }
}

#endif
