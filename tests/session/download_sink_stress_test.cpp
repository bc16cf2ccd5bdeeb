// One download sink entered from every side at once, as in the server: the distributor's
// thread sending, I/O threads delivering keep-alives and retransmission requests, the check
// and the server's pages reading, the late-data provider changing. Run under
// ThreadSanitizer; bounded in iterations.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "session/download_sink.h"
#include "support/fake_vod_pump.h"
#include "support/net_fixture.h"
#include "transport/native_socket.h"
#include "sink_fixture.h"

namespace {

bytes_t keep_alive(uint32_t packets, uint32_t rate, int flow) {
  bytes_t body(79, 0);
  byte_order::store_le32(body.data() + 12, packets);
  byte_order::store_le32(body.data() + 16, rate);
  body[78] = static_cast<uint8_t>(flow);
  return session_message(V2_KEEP_ALIVE, body);
}

// Has nothing to give again; outlives every send of the test.
struct empty_provider : old_data_provider {
  CBuffer* give_late_data(unsigned long) override { return nullptr; }
};

TEST(DownloadSinkStress, SendsKeepAlivesRequestsAndChecksRace) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket sender(io);
  sender.open(boost::asio::ip::udp::v4());
  sender.bind(net_test::loopback(0));
  net_test::client receiver;  // never reads: the kernel drops what does not fit
  const auto target = receiver.endpoint();
  auto channel = std::make_shared<recording_channel>(target.address().to_v4(), target.port());
  channel->socket = native_socket::duplicate(sender.native_handle(), datagram_batch::probe());
  recording_sink_handler handler;
  auto sink = std::make_shared<download_sink>(&handler, io, "movies/a.ts", node_guid("n"),
                                              session_guid("s"), stream_guid("a.ts"), 0, false);
  QoSSettings qos;
  qos.max_latency = 8000;
  ASSERT_TRUE(sink->start(true, 0x11223344, qos, 32768, false, channel));

  empty_provider empty;
  fake_vod_pump pump(sink, 1u << 30, 100);
  pump.start();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // keep-alives
    while (!go) std::this_thread::yield();
    for (uint32_t i = 1; i <= 300; ++i) {
      auto in = recording_channel::incoming(keep_alive(i * 10, 500 + i, int(i % 8)));
      if (CBuffer* answer = channel->deliver(in.get())) answer->release();
    }
  });
  threads.emplace_back([&] {  // retransmission requests
    while (!go) std::this_thread::yield();
    for (uint32_t i = 0; i < 300; ++i) {
      auto in = datagram(arq_request({i, i + 1, i * 7}));
      in->add_ref();  // the sink releases one holder; the buffer is freed here
      channel->deliver_other(in.get());
    }
  });
  threads.emplace_back([&] {  // the check, the server's readers and the pump thread's question
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      sink->check_connection_status({});
      int limit = 0, rate = 0;
      sink->get_send_stats(nullptr, nullptr, &limit, &rate);
      EXPECT_GE(limit, 2);
      EXPECT_LE(limit, 32768);
      NetRecvStats net;
      sink->get_recv_stats(&net, nullptr);
      NetSendStats sent;
      sink->get_send_stats(&sent, nullptr, nullptr, nullptr);
      // As the pump thread asks between its passes.
      EXPECT_GE(sink->pending_send_ms(), data_sink::kNothingPending);
    }
  });
  threads.emplace_back([&] {  // the provider changes, without the sink's lock
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(sink->set_old_data_provider(i % 3 == 0 ? nullptr : &empty));
      EXPECT_TRUE(sink->set_old_data_provider(&pump));
    }
  });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(pump.wait_sent(1, std::chrono::seconds(5))) << "packets still leave";
  pump.stop();
  sink->stop();
  io.restart();
  io.poll();
}

}  // namespace
