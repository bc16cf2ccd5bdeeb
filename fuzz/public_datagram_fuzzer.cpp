// A datagram arriving on a public port: the UDPAcceptor's header checks, the request front's
// protocol-id check and the pull and download acceptors (new sessions, port test), with the
// server object faked. Nothing is sent: the public network is never started.
//
// Input: a flags byte (bit 0 clients allowed, bit 1 servers allowed, bits 2-4 the answer
// the fake server forces, bit 5 the pulled channel exists), then up to 8 datagrams, each a
// sender byte (which of 4 ports it comes from) and a record (16-bit length, wire bytes).
// Repeats from one sender and SSRC meet the kept answer of the first.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "acceptor_feed.h"
#include "fuzz_input.h"
#include "session/acceptors_interface.h"
#include "session/download_acceptor.h"
#include "session/download_sink.h"
#include "session/pull_acceptor.h"
#include "support/fake_vod_server.h"
#include "transport/UDPAcceptor.h"
#include "transport/UDPNetwork.h"

namespace {

// The fake server without its playing threads: an accepted download only keeps its sink,
// which stops with the input.
class quiet_vod_server : public fake_vod_server {
 public:
  ~quiet_vod_server() {
    for (auto& sink : m_accepted) sink->stop();
  }
  void on_download_accepted(std::shared_ptr<download_sink> sink) override {
    m_accepted.push_back(std::move(sink));
  }

 private:
  std::vector<std::shared_ptr<download_sink>> m_accepted;
};

// The public network, never started, shared by every input: its table of session channels
// is large to set up, and every session an input opens leaves it again when it stops.
std::shared_ptr<UDPNetwork> network;

download_acceptor_handler::download_acceptor_error forced_answer(uint8_t flags) {
  return static_cast<download_acceptor_handler::download_acceptor_error>((flags >> 2) & 7);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  static boost::asio::io_context unused;
  network =
      std::make_shared<UDPNetwork>(unused, std::make_shared<CBufferPool>(kDatagramCapacity, 1),
                                   std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz_input in(data, size);
  const uint8_t flags = in.byte();
  download_sink::rate_map().clear();  // every input comes from the same address

  boost::asio::io_context io;
  {
    quiet_vod_server server;
    server.add_sample_files();
    server.force(forced_answer(flags));
    if (flags & 0x20) server.live_channels.insert("movies/a.ts");

    auto pool = std::make_shared<CBufferPool>(kDatagramCapacity, 1);
    pool->set_size(16);
    auto answers = std::make_shared<CBufferPool>(kDatagramCapacity, 1);
    answers->set_size(16);
    auto front = std::make_shared<acceptors_interface>(io, pool, answers);
    pull_acceptor pulls(&server, io, flags & 1, flags & 2);
    download_acceptor downloads(&server, io, flags & 1, flags & 2);
    front->add_handler(&pulls);
    front->add_handler(&downloads);
    auto acceptor = std::make_shared<UDPAcceptor>(io, front, network);
    acceptor->start();

    feed_datagrams(in, *acceptor);
    acceptor->stop();
    front->stop();
  }
  // The kept answers' clear timers and the sinks' checks let go of what they hold.
  io.restart();
  io.poll();
  return 0;
}
