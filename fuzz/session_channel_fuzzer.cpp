// Datagrams arriving on a public port, through the network's own receive loop: a read of the
// socket, the routing by sender to a registered session channel or else to the acceptor,
// and the channel's receive path (its SSRC screen, the header in host order, answers matched
// to kept messages, repeated requests answered from the kept answers, everything else
// handed to the session). The network is opened on 127.0.0.1 for every input; four
// receivers send from sockets of their own, and the channels answer them there. The session is a recording handler that
// answers every request; the acceptor only counts what reaches it.
//
// Input: up to 48 steps, each an op byte whose bits 0-1 name a receiver (0-3) and bits 2-4
// the step, with its operand:
//   0 the receiver sends a datagram: record (the whole datagram)
//   1 its channel starts with the SSRC of the next 4 bytes (a new channel each start)
//   2 its channel stops
//   3 its channel sends a message that wants an answer (kind 1 when bit 5, else kind 2):
//     record (the bytes after the header)
//   4 its channel sends a one-way message: record
//   5 its channel's 100 ms tick runs
//   6 its channel takes the SSRC of the next 4 bytes, as a session that moved does
//   7 its channel keeps an answer for the request numbered by the next byte (addReply)

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "fuzz_input.h"
#include "transport/RtpHeader.h"
#include "transport/UDPNetwork.h"
#include "transport/UDPNetworkAcceptor.h"
#include "transport/UDPSendRecv.h"
#include "transport/recording_handler.h"

namespace {

using boost::asio::ip::udp;

constexpr unsigned kMaxSteps = 48;
constexpr unsigned kReceivers = 4;
constexpr uint32_t kCapacity = 1452;
// The datagram every input ends with, from a sender with no channel: once the acceptor has
// it, the network has routed everything sent before it (one socket, read in order).
const uint8_t kLast[] = {0x4C, 0x41, 0x53, 0x54};

// Counts what no channel took, and notes the last datagram.
class counting_acceptor : public UDPNetworkAcceptor {
 public:
  void handleReceive(const boost::system::error_code&, unsigned bytes, CBuffer* buf, unsigned,
                     udp::endpoint) override {
    if (bytes == sizeof kLast && std::memcmp(buf->begin(), kLast, sizeof kLast) == 0) last = true;
    ++taken;
    buf->release();
  }
  bool last = false;
  uint64_t taken = 0;
};

// The network, the receivers' sockets and the pools, made once (the network's table of
// channels is large to set up). The network is started for every input and stopped at its
// end, which empties the table.
struct place {
  place() {
    network = std::make_shared<UDPNetwork>(io, receive_pool, acceptor, true, -1.0f);
    receive_pool->set_size(64);
    answer_pool->set_size(256);
    for (auto& s : receivers) {
      s.open(udp::v4());
      s.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
      // What the channels send back is never read: a small queue the kernel drops from.
      s.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    }
    last_sender.open(udp::v4());
    last_sender.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  }

  boost::asio::io_context io;
  std::shared_ptr<CBufferPool> receive_pool = std::make_shared<CBufferPool>(kCapacity, 0);
  std::shared_ptr<CBufferPool> answer_pool = std::make_shared<CBufferPool>(kCapacity, 0);
  std::shared_ptr<counting_acceptor> acceptor = std::make_shared<counting_acceptor>();
  std::shared_ptr<UDPNetwork> network;
  std::array<udp::socket, kReceivers> receivers{
      {udp::socket(io), udp::socket(io), udp::socket(io), udp::socket(io)}};
  udp::socket last_sender{io};
};
place* the_place = nullptr;

// A buffer from the answer pool holding the header room and `body`; null when none is free.
CBuffer* message(const std::vector<uint8_t>& body) {
  CBuffer* b = the_place->answer_pool->GetBuffer();
  if (!b) return nullptr;
  const std::size_t n = std::min<std::size_t>(body.size(), kCapacity - RtpHeader::kSize);
  std::memset(b->data, 0, RtpHeader::kSize);
  if (n) std::memcpy(b->data + RtpHeader::kSize, body.data(), n);
  b->length = static_cast<uint32_t>(RtpHeader::kSize + n);
  return b;
}

uint32_t le32(fuzz_input& in) {
  const uint32_t low = in.le16();
  return low | static_cast<uint32_t>(in.le16()) << 16;
}

// Runs the network until the last datagram has been routed, or a second has passed.
void route_everything(const udp::endpoint& server) {
  the_place->acceptor->last = false;
  the_place->last_sender.send_to(boost::asio::buffer(kLast), server);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!the_place->acceptor->last && std::chrono::steady_clock::now() < until) {
    the_place->io.restart();
    if (the_place->io.poll() == 0) the_place->io.run_one_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  static place p;
  the_place = &p;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz_input in(data, size);
  const std::shared_ptr<UDPNetwork>& network = the_place->network;
  network->setAcceptor(the_place->acceptor);  // stop forgets it
  if (!network->start(0, "127.0.0.1", 10)) __builtin_trap();
  const udp::endpoint server(boost::asio::ip::make_address_v4("127.0.0.1"), network->getPort(0));
  auto session = std::make_shared<RecordingHandler>();
  session->answer = [](const bytes& request) { return message(request); };
  std::array<std::shared_ptr<UDPSendRecv>, kReceivers> channels;

  for (unsigned step = 0; step < kMaxSteps && !in.empty(); ++step) {
    const uint8_t op = in.byte();
    const unsigned who = op & 3;
    udp::socket& receiver = the_place->receivers[who];
    std::shared_ptr<UDPSendRecv>& channel = channels[who];
    switch ((op >> 2) & 7) {
      case 0: {
        const std::vector<uint8_t> datagram = in.record();
        boost::system::error_code ignored;
        receiver.send_to(boost::asio::buffer(datagram), server, 0, ignored);
        break;
      }
      case 1: {
        const uint32_t ssrc = le32(in);
        if (channel) channel->stop();
        channel = std::make_shared<UDPSendRecv>(the_place->io, network, receiver.local_endpoint(),
                                                0, true);
        channel->setSSRC(ssrc);
        channel->start(session);
        break;
      }
      case 2:
        if (channel) channel->stop();
        break;
      case 3:
        if (CBuffer* m = message(in.record())) {
          if (channel) {
            channel->send_qirx_message(m, true, false, (op & 0x20) != 0, false);
          } else {
            m->release();
          }
        }
        break;
      case 4:
        if (CBuffer* m = message(in.record())) {
          if (channel) {
            channel->send_qirx_message(m, false, false, false, true);
          } else {
            m->release();
          }
        }
        break;
      case 5:
        if (channel) channel->resendSends({});
        break;
      case 6: {
        const uint32_t ssrc = le32(in);
        if (channel) channel->setSSRC(ssrc);
        break;
      }
      case 7: {
        uint8_t request[RtpHeader::kSize] = {};
        RtpHeader(request).set_session(MSG_REQUEST_RESEND, in.byte(), 0);
        CBuffer held(request, sizeof request);
        CBuffer* answer = message({0x41});
        if (answer && channel) channel->addReply(&held, answer);
        if (answer) answer->release();
        break;
      }
    }
    // Now and then the datagrams sent so far are routed while the channels are as they are.
    if (op & 0x80) route_everything(server);
  }
  route_everything(server);

  for (auto& channel : channels) {
    if (channel) channel->stop();
  }
  // The reads end, the endpoint map lets go of the channels and their ticks end.
  network->stop();
  the_place->io.restart();
  the_place->io.poll();
  return 0;
}
