/*
 * Exercises a single-socket provider on real sockets and reads the socket options back from the
 * kernel, so the checks rest on what was granted, not on what was asked for. Each provider test
 * builds its own io_context and provider and calls Create before any query. Port 0 lets the kernel
 * pick a free port, so tests can run side by side. The last test needs no socket: it checks how a
 * probability becomes an integer threshold.
 */
#include "transport/UDPSingleSocketProvider.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/net_fixture.h"
#include "transport/datagram_batch.h"
#include "transport/network_error_faker.h"

namespace {

using namespace net_test;

// The value starts at -1 and a refused getsockopt leaves it there, so a failure is reported here
// and also shows in the caller's comparison.
int int_option(udp::socket& s, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(s.native_handle(), level, name, &value, &size), 0);
  return value;
}

TEST(UDPSingleSocketProvider, CreateSetsTheOptionsAndBinds) {
  boost::asio::io_context io;
  UDPSingleSocketProvider provider(io, true);
  ASSERT_TRUE(provider.Create(0, "127.0.0.1", false, 1));
  udp::socket& s = provider.GetSocket(0);
  ASSERT_TRUE(s.is_open());
  EXPECT_EQ(int_option(s, SOL_SOCKET, SO_SNDBUF), UDPSingleSocketProvider::send_buffer_for(1));
  // Room for a burst of datagrams: past net.core.rmem_max when the process may force it.
  const int wanted = 2 * (1 << 20);
  // The kernel reports twice what it granted, so 2 MiB here stands for a request of 1 MiB. Without
  // root the request is cut to rmem_max before doubling: an rmem_max of 212992 lowers the limit to
  // 425984. If the file cannot be opened, the limit stays at 2 MiB.
  int limit = wanted;
  if (::geteuid() != 0) {
    std::ifstream rmem_max("/proc/sys/net/core/rmem_max");
    if (rmem_max >> limit) limit = std::min(wanted, 2 * limit);
  }
  EXPECT_GE(int_option(s, SOL_SOCKET, SO_RCVBUF), limit);
  // With the option off, a second socket cannot bind the same address and port.
  EXPECT_EQ(int_option(s, SOL_SOCKET, SO_REUSEADDR), 0);
  // This mode sets the don't-fragment bit, so a datagram larger than the path allows is refused
  // instead of split.
  EXPECT_EQ(int_option(s, IPPROTO_IP, IP_MTU_DISCOVER), IP_PMTUDISC_DO);
  // The address comes back in host byte order: 127 in the top byte, 1 in the lowest.
  EXPECT_EQ(provider.getLocalIP(0), 0x7F000001u);
  EXPECT_NE(provider.getPort(0), 0);
  // An index past the only socket still answers for that socket.
  EXPECT_EQ(provider.getPort(5), provider.getPort(0));

  // Starting from 7 shows that the call itself writes the index 0.
  int index = 7;
  EXPECT_EQ(&provider.GetSocket(&index), &s);
  EXPECT_EQ(index, 0);
  std::vector<AddressInfo> steps(2);
  EXPECT_EQ(provider.ResetSteps(steps), -1);
  EXPECT_EQ(steps.size(), 2u);
  EXPECT_EQ(provider.getCount(), 1);
}

// A sender sends a batch whole while the kernel's queue holds no more than a fifth of the
// send buffer: above that threshold the buffer holds a batch of every pump thread at once, as
// the kernel counts their bytes, and the kernel grants it (it reports twice what it was asked,
// for its bookkeeping; the test runs with the right to pass net.core.wmem_max, or below it).
TEST(UDPSingleSocketProvider, SendBufferHoldsABatchOfEveryPumpThreadAboveTheThreshold) {
  for (unsigned senders : {1u, 2u, 4u}) {
    boost::asio::io_context io;
    UDPSingleSocketProvider provider(io, false, senders);
    ASSERT_TRUE(provider.Create(0, "127.0.0.1", false, 1));
    const int buffer = int_option(provider.GetSocket(0), SOL_SOCKET, SO_SNDBUF);
    EXPECT_EQ(buffer, UDPSingleSocketProvider::send_buffer_for(senders)) << senders;
    // Taking off a fifth leaves the room above the threshold, which must hold a full batch from
    // each sender.
    EXPECT_GE(buffer - buffer / 5, static_cast<int>(senders * datagram_batch::kCapacity) *
                                       UDPSingleSocketProvider::kKernelDatagramBytes)
        << senders;
  }
  EXPECT_GE(UDPSingleSocketProvider::send_buffer_for(1), 65536) << "never less than it was";
}

TEST(UDPSingleSocketProvider, AnyAddressWhenNoneIsGiven) {
  boost::asio::io_context io;
  UDPSingleSocketProvider provider(io, false);
  ASSERT_TRUE(provider.Create(0, nullptr, false, 1));
  EXPECT_EQ(provider.getLocalIP(0), 0u);
}

TEST(UDPSingleSocketProvider, CloseEndsPendingReadsAndQueriesThenFail) {
  boost::asio::io_context io;
  UDPSingleSocketProvider provider(io, false);
  ASSERT_TRUE(provider.Create(0, "127.0.0.1", false, 1));
  bytes buf(16);
  boost::system::error_code result;
  // The handler runs only inside io.run(), after Close has cancelled the read. No datagram is ever
  // sent here, so a read left pending would keep run() from returning.
  provider.GetSocket(0).async_receive(
      boost::asio::buffer(buf),
      [&](const boost::system::error_code& ec, size_t) { result = ec; });
  provider.Close();
  io.run();
  EXPECT_EQ(result, boost::asio::error::operation_aborted);
  EXPECT_FALSE(provider.GetSocket(0).is_open());
  // Caught by hand because the error code matters as well as the exception type.
  try {
    provider.getPort(0);
    FAIL() << "getPort on a closed socket";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::bad_descriptor);
  }
  provider.Close();  // a closed socket is left alone
}

TEST(UDPSingleSocketProvider, MulticastSetsTheTimeToLive) {
  boost::asio::io_context io;
  UDPSingleSocketProvider provider(io, false);
  ASSERT_TRUE(provider.Create(0, "127.0.0.1", true, 5));
  EXPECT_EQ(int_option(provider.GetSocket(0), IPPROTO_IP, IP_MULTICAST_TTL), 5);

  // A time to live fits in one byte, so 256 is the first value out of range.
  UDPSingleSocketProvider too_far(io, false);
  EXPECT_THROW(too_far.Create(0, "127.0.0.1", true, 256), std::out_of_range);
}

TEST(UDPSingleSocketProvider, DestructorWritesItsLine) {
  // The capture must exist before the inner scope ends, since the line is written as the provider
  // is destroyed there. Comparing the whole list also shows that Create adds no captured line.
  log_capture log;
  {
    boost::asio::io_context io;
    UDPSingleSocketProvider provider(io, false);
    ASSERT_TRUE(provider.Create(0, "127.0.0.1", false, 1));
  }
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[D] UDPSingleSocketProvider::~UDPSingleSocketProvider()"});
}

TEST(network_error_faker, ThresholdIsTheProbabilityTimesTwoToThe31) {
  // 0.25 gives 2^29 and 0.5 gives 2^30, both exact. 1.0 would give 2^31, one more than int32_t
  // holds, so it stops at the maximum. Values below -1 and NaN give the minimum.
  const struct {
    float probability;
    int32_t threshold;
  } cases[] = {
      {-1.0f, std::numeric_limits<int32_t>::min()},
      {0.0f, 0},
      {0.25f, 1 << 29},
      {0.5f, 1 << 30},
      {1.0f, std::numeric_limits<int32_t>::max()},
      {-5.0f, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(network_error_faker(c.probability).threshold(), c.threshold) << c.probability;
}

}  // namespace
