// Datagrams reaching an established session: every session message a sink answers (keep-
// alive, stop, pause, resume, seek, play rate, QoS update, migration, histogram, ...), the
// answers to the sink's own requests and the retransmission requests, as the session channel
// hands them to a network, download or pull sink. The channel records instead of sending
// (the media the sink sends itself goes to a socket on 127.0.0.1 that nobody reads), the
// server object is a recording handler and time is a fake clock.
//
// Input: a set-up byte (bits 0-1 the sink: network, streaming download, whole-file download,
// pull; bits 2-6 what the handler answers to seek, pause, resume, migration and play rate;
// bit 7 the download sink ignores the flow byte), then up to 64 steps, each an op byte and
// its operand:
//   0 session message: record (the bytes after the 12-byte header)
//   1 other datagram (retransmission request): record (the whole datagram)
//   2 answer to the sink's request: record (the bytes after the header)
//   3 time passes by the next byte x 100 ms, then the sink's check runs
//   4 a media packet numbered by the next 16 bits is sent as the distributor sends a file's
//   5 the same through the QoS sender, as a live source sends (not to a download sink,
//     which only the distributor feeds, through 4)

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/CBufferPool.h"
#include "core/Ticks.h"
#include "fuzz_input.h"
#include "session/download_sink.h"
#include "session/pull_sink.h"
#include "session/sink_fixture.h"
#include "transport/native_socket.h"

namespace {

constexpr unsigned kMaxSteps = 64;

// Late data for every number: 14 bytes of header room and two payload bytes.
class any_provider : public old_data_provider {
 public:
  CBuffer* give_late_data(unsigned long sequence) override {
    auto& b = m_buffers[sequence];
    if (!b) b = std::make_unique<CBuffer>(16);
    std::memset(b->data, 0xEE, 16);
    b->data[14] = static_cast<uint8_t>(sequence);
    b->length = 16;
    return b.get();
  }

 private:
  std::map<unsigned long, std::unique_ptr<CBuffer>> m_buffers;
};

// Where the sinks send their media: a socket on 127.0.0.1 that nobody reads (the kernel drops
// what does not fit), and the socket they send it from. Opened once.
struct media_sockets {
  media_sockets() {
    receiver.open(boost::asio::ip::udp::v4());
    receiver.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    sender.open(boost::asio::ip::udp::v4());
    sender.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  }
  boost::asio::io_context io;
  boost::asio::ip::udp::socket receiver{io};
  boost::asio::ip::udp::socket sender{io};
};
media_sockets* sockets = nullptr;

QoSSettings session_qos() {
  QoSSettings qos;
  qos.max_latency = 3000;
  qos.rtt = 100;
  qos.jitter = 20;
  return qos;
}

std::shared_ptr<network_sink> make_sink(unsigned kind, bool ignore_flow,
                                        recording_sink_handler& handler,
                                        boost::asio::io_context& io,
                                        std::shared_ptr<recording_channel> channel,
                                        any_provider& provider) {
  if (kind == 0) {
    auto sink = std::make_shared<test_network_sink>(&handler, io);
    sink->open(channel);
    return sink;
  }
  if (kind == 3) {
    auto sink = std::make_shared<pull_sink>(&handler, io, node_guid("node-3"),
                                            stream_guid("live-1"), session_guid("session-3"));
    sink->start(0x11223344, session_qos(), true, channel);
    return sink;
  }
  auto sink = std::make_shared<download_sink>(&handler, io, "movies/a.ts", node_guid("node-9"),
                                              session_guid("session-9"), stream_guid("a.ts"), 0,
                                              ignore_flow);
  sink->start(kind == 1, 0x11223344, session_qos(), 500, false, channel);
  sink->set_old_data_provider(&provider);
  return sink;
}

// A packet from the pool, as the sources take them; null when the sink holds them all.
CBuffer* media_packet(CBufferPool& pool, uint16_t sequence) {
  CBuffer* p = pool.GetBuffer();
  if (!p) return nullptr;
  std::memset(p->data, 0xEE, 16);
  p->data[12] = 0x08;
  p->data[14] = static_cast<uint8_t>(sequence);
  p->length = 16;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  static media_sockets s;
  sockets = &s;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz_input in(data, size);
  const uint8_t setup = in.byte();

  download_sink::rate_map().clear();
  fake_clock clock(SinkTest::kStart);
  boost::asio::io_context io;
  {
    recording_sink_handler handler;
    handler.seek_answer = setup & 0x04;
    handler.pause_answer = setup & 0x08;
    handler.resume_answer = setup & 0x10;
    handler.migrate_answer = setup & 0x20;
    handler.setrate_answer = setup & 0x40;
    any_provider provider;
    const auto target = sockets->receiver.local_endpoint();
    auto channel = std::make_shared<recording_channel>(target.address().to_v4(), target.port());
    channel->socket =
        native_socket::duplicate(sockets->sender.native_handle(), datagram_batch::probe());
    auto ticks = std::make_shared<Ticks>(90000);
    auto media = std::make_shared<CBufferPool>(16, 1);
    media->set_size(64);
    std::shared_ptr<network_sink> sink =
        make_sink(setup & 3, setup & 0x80, handler, io, channel, provider);
    const bool download = (setup & 3) == 1 || (setup & 3) == 2;
    // What the sink's set-up gave its source: the test sink's 7, the pull sink's 0.
    const uint32_t source_token = (setup & 3) == 0 ? 7 : 0;

    for (unsigned step = 0; step < kMaxSteps && !in.empty(); ++step) {
      const unsigned op = in.byte() % 6;
      switch (op) {
        case 0: {
          auto message = recording_channel::incoming(in.record());
          if (CBuffer* answer = channel->deliver(message.get())) answer->release();
          break;
        }
        case 1: {
          auto other = datagram(in.record());
          channel->deliver_other(other.get());
          break;
        }
        case 2: {
          auto reply = recording_channel::incoming(in.record());
          channel->deliver_reply(reply.get());
          break;
        }
        case 3:
          clock.advance(int64_t{in.byte()} * 100 * 1000);
          sink->check_connection_status({});
          break;
        case 4:
        case 5: {
          const uint16_t sequence = in.le16();
          CBuffer* p = media_packet(*media, sequence);
          if (!p) break;
          if (op == 5 && !download) {
            sink->send_data(p, sequence, sequence * 3000u, 0, true, false, source_token);
          } else {
            sink->send_data(p, sequence, ticks, true, false);
          }
          p->release();
          break;
        }
      }
    }
    sink->stop();
    io.restart();
    io.poll();  // the cancelled check lets its hold on the sink go
  }
  download_sink::rate_map().clear();
  return 0;
}
