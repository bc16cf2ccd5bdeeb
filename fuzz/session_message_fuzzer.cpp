// Datagrams reaching an established session: every session message a sink answers (keep-
// alive, stop, pause, resume, seek, play rate, QoS update, migration, histogram, ...), the
// answers to the sink's own requests and the retransmission requests, as the session channel
// hands them to a network, download or pull sink. The channel records instead of sending,
// the server object is a recording handler and time is a fake clock.
//
// Input: a set-up byte (bits 0-1 the sink: network, streaming download, whole-file download,
// pull; bits 2-6 what the handler answers to seek, pause, resume, migration and play rate;
// bit 7 the download sink ignores the flow byte), then up to 64 steps, each an op byte and
// its operand:
//   0 session message: record (the bytes after the 12-byte header)
//   1 other datagram (retransmission request): record (the whole datagram)
//   2 answer to the sink's request: record (the bytes after the header)
//   3 time passes by the next byte x 100 ms, then the sink's check runs
//   4 a media packet numbered by the next 16 bits is sent

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/Ticks.h"
#include "fuzz_input.h"
#include "session/download_sink.h"
#include "session/pull_sink.h"
#include "session/sink_fixture.h"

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

void send_packet(network_sink& sink, uint16_t sequence, const std::shared_ptr<Ticks>& ticks) {
  auto p = packet(16);
  p->data[12] = 0x08;
  p->data[14] = static_cast<uint8_t>(sequence);
  sink.send_data(p.get(), sequence, ticks, true, false);
  p->release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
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
    auto channel = std::make_shared<recording_channel>();
    auto ticks = std::make_shared<Ticks>(90000);
    std::shared_ptr<network_sink> sink =
        make_sink(setup & 3, setup & 0x80, handler, io, channel, provider);

    for (unsigned step = 0; step < kMaxSteps && !in.empty(); ++step) {
      switch (in.byte() % 5) {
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
          send_packet(*sink, in.le16(), ticks);
          break;
      }
    }
    sink->stop();
    io.restart();
    io.poll();  // the cancelled check lets its hold on the sink go
  }
  download_sink::rate_map().clear();
  return 0;
}
