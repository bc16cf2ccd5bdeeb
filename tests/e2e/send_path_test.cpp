// What the server puts on the wire, as the kernel's receive time stamps show it at a test
// receiver over loopback: a stream's batches go whole while the kernel's queue is empty, a
// server stalled for 200 ms does not make up for it with a burst, and a session whose every
// send fails ends.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "stamped_receiver.h"
#include "support/run_command.h"

namespace {

using namespace e2e;
using rk_tools::receiver_settings;

constexpr int64_t kBatch = 20;          // datagrams a stream sends at once
constexpr int64_t kBurstNs = 100000;    // datagrams within this span leave back to back
constexpr int64_t kRunGapNs = 2000000;  // a batch's datagrams come closer than this

// "fast.ts" is the demo stream padded to 8 Mbit/s (760 packets a second): a batch of 20
// every 26 ms.
class SendPath : public daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    std::string error;
    ASSERT_TRUE(m_fast.write(folder() / "vod/fast.ts", error)) << error;
  }

  size_t count_in_log(const std::string& text) const {
    const std::string log = m_daemon->log_text();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }

  const demo_stream m_fast{20, 8000};
};

// The queue check once counted the batch's own bytes as if the kernel held them, against a
// fifth of the send buffer: every batch stopped at its 11th datagram and wrote three warnings,
// though the kernel's queue was empty (over loopback it always is).
TEST_F(SendPath, AStreamsBatchesGoWholeAndWriteNoQueueWarning) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("fast.ts", "whole");
  s.play_ms = 4000;
  stamped_receiver receiver(s, udp_port());
  const rk_tools::receiver_report& r = receiver.join();
  ASSERT_EQ(r.status, rk_tools::receiver_status::complete) << r.message;

  const std::vector<size_t> runs = stamped_receiver::runs(receiver.arrivals(), kRunGapNs);
  ASSERT_GE(runs.size(), 100u) << "4 s at 8 Mbit/s";
  const auto whole = std::count(runs.begin(), runs.end(), size_t{kBatch});
  // The session's packet-rate window cuts a batch now and then (a new limit opens a new
  // window); most go whole.
  EXPECT_GE(whole * 2, static_cast<long>(runs.size()))
      << whole << " of " << runs.size() << " batches whole; the largest "
      << *std::max_element(runs.begin(), runs.end());
  EXPECT_EQ(count_in_log("direct_async_send - q="), 0u);
  EXPECT_EQ(count_in_log("direct_async_send - all good now"), 0u);
}

// A pump thread that runs late (a slow disk read on the same thread; here the whole server
// stopped for 200 ms) once sent what it owed at once: 150 datagrams back to back at 8 Mbit/s.
// Now a batch goes at once and the stream goes on at its pace.
TEST_F(SendPath, AStalledServerSendsNoMoreThanABatchBackToBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("fast.ts", "stalled");
  stamped_receiver receiver(s, udp_port());
  ASSERT_TRUE(receiver.wait_for_media(400));
  ASSERT_TRUE(m_daemon->signal(SIGSTOP));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stall itself
  ASSERT_TRUE(m_daemon->signal(SIGCONT));
  ASSERT_TRUE(receiver.wait_for_media(1000));
  receiver.cancel();
  receiver.join();

  const std::vector<int64_t>& arrivals = receiver.arrivals();
  EXPECT_LE(stamped_receiver::largest_burst(arrivals, kBurstNs), static_cast<size_t>(kBatch));
  // The stall is in the record: one gap of about its length.
  int64_t longest_gap = 0;
  for (size_t i = 1; i < arrivals.size(); ++i)
    longest_gap = std::max(longest_gap, arrivals[i] - arrivals[i - 1]);
  EXPECT_GE(longest_gap, 150000000);
}

// A route to one loopback address whose MTU (1000 bytes) is below the server's datagrams,
// which leave with the don't-fragment bit: every media send to it fails (EMSGSIZE), while the
// session's own small messages pass. Made by `ip` as root; gone with the object.
class small_mtu_route {
 public:
  explicit small_mtu_route(std::string address) : m_address(std::move(address)) {
    const tool_result added =
        run_command("ip route add local " + m_address + "/32 dev lo table local mtu lock 1000");
    m_made = added.exit_code == 0;
    m_why = added.output;
  }
  ~small_mtu_route() {
    if (m_made) run_command("ip route del local " + m_address + "/32 dev lo table local");
  }
  bool made() const { return m_made; }
  const std::string& why() const { return m_why; }

 private:
  std::string m_address;
  bool m_made = false;
  std::string m_why;
};

// A session whose every media send fails (GSO or not) once never ended, and its pump thread
// tried again every millisecond for as long as the receiver kept it alive. It now ends after
// a second of nothing but failures, with one line.
TEST_F(SendPath, ASessionWhoseSendsKeepFailingEndsWithItsLine) {
  const small_mtu_route route("127.0.0.77");
  if (!route.made()) GTEST_SKIP() << "cannot make a route with a small MTU: " << route.why();
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("fast.ts", "unreachable");
  stamped_receiver receiver(s, udp_port(), "127.0.0.77");
  EXPECT_TRUE(log_shows("every send failed for"));
  EXPECT_EQ(wait_for_clients(0, std::chrono::seconds(10)), 0) << "the session ended";
  receiver.cancel();
  receiver.join();
  EXPECT_TRUE(receiver.arrivals().empty());
  EXPECT_EQ(count_in_log("every send failed for"), 1u);
}

}  // namespace
