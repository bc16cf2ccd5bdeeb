/*
 * Pins down what the base sink and handler answer when a derived class overrides next to nothing.
 * Outputs are filled with nonzero values before each refused read, so one that the base clears can
 * be told from one it leaves alone. The handler's operations are called directly with the sink as
 * an argument, so no socket or running session is needed.
 */
#include "session/data_sink.h"

#include <gtest/gtest.h>

#include <cstring>

#include "session/download_sink_handler.h"

namespace {

// The least a sink must define.
class plain_sink : public data_sink {
 public:
  // The id test compares the getters with these literals, so they change together.
  plain_sink()
      : data_sink(nullptr, node_guid("node"), stream_guid("stream"), session_guid("session")) {}
  int get_type() override { return 0; }
};

// A handler that serves nothing but the fatal error.
class fatal_only : public download_sink_handler {
 public:
  void on_data_sink_fatal_error(std::shared_ptr<data_sink>) override {}
};

TEST(DataSinkDefaults, StatisticsAreZeroedAndRefused) {
  plain_sink sink;
  // Every output may be null: the call still has to return false, without writing through them.
  EXPECT_FALSE(sink.get_send_stats(nullptr, nullptr, nullptr, nullptr));

  NetSendStats net;
  net.packets = net.kbytes = 7;
  ArqSendStats arq;
  arq.retransmitted = arq.expired = 7;
  int limit = 7, rate = 7;
  EXPECT_FALSE(sink.get_send_stats(&net, &arq, &limit, &rate));
  EXPECT_EQ(NetSendStats(), net);
  EXPECT_EQ(ArqSendStats(), arq);
  EXPECT_EQ(0, limit);
  EXPECT_EQ(0, rate);

  NetRecvStats rnet;
  rnet.word9 = 7;
  ArqRecvStats rarq;
  rarq.duplicate = 7;
  EXPECT_FALSE(sink.get_recv_stats(&rnet, &rarq));
  EXPECT_EQ(NetRecvStats(), rnet);
  EXPECT_EQ(ArqRecvStats(), rarq);

  QoSSettings qos;
  qos.max_latency = qos.rtt = qos.jitter = 7;
  qos.extra = 7;
  EXPECT_FALSE(sink.get_qos_settings(qos));
  EXPECT_EQ(QoSSettings(), qos);

  // Unlike the statistics above, a refusal here leaves the outputs as they were: {1, 2} and 9
  // survive, so only the result tells a caller that nothing was filled in.
  std::vector<uint16_t> histogram{1, 2};
  unsigned latency = 9;
  EXPECT_FALSE(sink.get_recovery_histogram(histogram, latency));
  EXPECT_EQ((std::vector<uint16_t>{1, 2}), histogram);
  EXPECT_EQ(9u, latency);

  std::string address = "kept";
  unsigned short port = 5;
  sink.get_addr(address, port);
  EXPECT_EQ("kept", address);
  EXPECT_EQ(5, port);
  EXPECT_EQ(0, sink.life_time());
  EXPECT_FALSE(sink.disconnect(V2_STOP_SERVER_STOPPING));
}

TEST(DataSinkDefaults, SetStreamKeepsTheOriginalId) {
  plain_sink sink;
  // Only the current id moves, from "stream" to "other"; the original one stays "stream".
  EXPECT_TRUE(sink.set_stream(stream_guid("other")));
  EXPECT_EQ(stream_guid("other"), sink.get_stream_id());
  EXPECT_EQ(stream_guid("stream"), sink.get_org_source_id());
  EXPECT_EQ(node_guid("node"), sink.get_id());
  EXPECT_EQ(session_guid("session"), sink.get_session_id());
  EXPECT_EQ(data_sink::kIdle, sink.state());
  EXPECT_EQ(0, sink.stop_reason());
}

TEST(DataSinkHandlerDefaults, EverySessionOperationIsRefused) {
  fatal_only handler;
  // The handler is declared first and so destroyed last, which keeps the sink's raw pointer to it
  // valid.
  auto sink = std::make_shared<plain_sink>();
  sink->set_handler(&handler);
  EXPECT_EQ(&handler, sink->handler());

  EXPECT_FALSE(handler.on_data_sink_pause(sink));
  EXPECT_FALSE(handler.on_data_sink_resume(sink));
  EXPECT_FALSE(handler.on_data_sink_seek(sink, 50.0f));
  EXPECT_FALSE(handler.on_data_sink_seek_by_bytes(sink, 1000));
  EXPECT_FALSE(handler.on_data_sink_setrate(sink, 1.5f, 0));
  // Migration refuses differently: the call returns true and the refusal comes through the
  // callback, exactly once and before the call returns, which the count checks.
  int answers = 0;
  EXPECT_TRUE(handler.on_data_sink_migrate(sink, 1, "x.ts", true, 2, 3,
                                           [&](bool done, uint32_t reply_value, uint32_t token) {
                                             ++answers;
                                             EXPECT_FALSE(done);
                                             EXPECT_EQ(0u, reply_value);
                                             EXPECT_EQ(0u, token);
                                           }));
  EXPECT_EQ(1, answers);
}

}  // namespace
