// The batch of datagrams: every way of sending it that this kernel has delivers the same
// datagrams in the same order, and what the kernel refuses stays, first in line.

#include "transport/datagram_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/net_fixture.h"

namespace {

using namespace std::chrono_literals;
using mode = datagram_batch::mode;

// Datagram i: `size` bytes, each the low byte of i * 7 + its offset, so that no two
// datagrams of a table are alike and a shifted or cut one shows.
net_test::bytes datagram(unsigned i, uint32_t size) {
  net_test::bytes d(size);
  for (uint32_t k = 0; k < size; ++k) d[k] = static_cast<uint8_t>(i * 7 + k);
  return d;
}

sockaddr_in address_of(const net_test::udp::endpoint& e) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(e.address().to_v4().to_uint());
  to.sin_port = htons(e.port());
  return to;
}

bool available(mode how) {
  static const mode best = datagram_batch::probe();
  return how == mode::single || best == mode::gso || best == how;
}

// A socket of its own to send from.
class udp_sender {
 public:
  udp_sender() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~udp_sender() { close(fd); }
  const int fd;
};

struct size_case {
  const char* name;
  std::vector<uint32_t> sizes;
};

// The sizes a session sends: streaming packets (1350), download packets (1434), a packet
// after a seek (shorter), late packets and the header-only end mark between new ones.
// clang-format off
const size_case kCases[] = {
    {"equal", std::vector<uint32_t>(20, 1350)},
    {"a_shorter_last", {1350, 1350, 1350, 1350, 977}},
    {"a_shorter_first", {600, 1434, 1434, 1434}},
    {"mixed", {1350, 1350, 30, 1350, 1350, 1350, 14, 14, 1434, 1, 1350, 1349, 1350}},
    {"full", std::vector<uint32_t>(datagram_batch::kCapacity, 1500)},
    {"single", {1350}},
};
// clang-format on

class DatagramBatchModes : public ::testing::TestWithParam<mode> {};

TEST_P(DatagramBatchModes, TheReceiverGetsEveryDatagramAsItWasAdded) {
  if (!available(GetParam()))
    GTEST_SKIP() << "this kernel lacks " << datagram_batch::name(GetParam());
  udp_sender sender;
  net_test::client receiver;
  const sockaddr_in to = address_of(receiver.endpoint());
  datagram_batch batch;
  for (const size_case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<net_test::bytes> sent;
    for (unsigned i = 0; i < c.sizes.size(); ++i) {
      sent.push_back(datagram(i, c.sizes[i]));
      ASSERT_TRUE(batch.add(sent.back().data(), c.sizes[i]));
    }
    mode how = GetParam();
    int error = -1;
    EXPECT_EQ(batch.send(sender.fd, to, how, error), sent.size());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(how, GetParam());
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.bytes(), 0u);
    std::vector<net_test::bytes> got;
    while (got.size() < sent.size()) {
      auto d = receiver.receive();
      ASSERT_TRUE(d) << "datagram " << got.size() << " missing";
      got.push_back(*d);
    }
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(receiver.receive(20ms)) << "more datagrams than were added";
  }
}

INSTANTIATE_TEST_SUITE_P(, DatagramBatchModes,
                         ::testing::Values(mode::gso, mode::mmsg, mode::single),
                         [](const ::testing::TestParamInfo<mode>& info) {
                           return std::string(info.param == mode::gso    ? "gso"
                                              : info.param == mode::mmsg ? "mmsg"
                                                                         : "single");
                         });

// A send the kernel refuses (here: to port 0) takes nothing out; the next send delivers
// them all, in order. Once in every way of sending.
TEST(DatagramBatch, WhatTheKernelRefusedStaysAndGoesNextTime) {
  log_capture quiet(4);
  udp_sender sender;
  net_test::client receiver;
  sockaddr_in nowhere = address_of(receiver.endpoint());
  nowhere.sin_port = 0;
  for (mode start : {mode::gso, mode::mmsg, mode::single}) {
    if (!available(start)) continue;
    SCOPED_TRACE(datagram_batch::name(start));
    datagram_batch batch;
    std::vector<net_test::bytes> sent;
    for (unsigned i = 0; i < 6; ++i) {
      sent.push_back(datagram(i, i < 5 ? 1350 : 200));
      ASSERT_TRUE(batch.add(sent.back().data(), static_cast<uint32_t>(sent.back().size())));
    }
    mode how = start;
    int error = 0;
    EXPECT_EQ(batch.send(sender.fd, nowhere, how, error), 0u);
    EXPECT_NE(error, 0);
    EXPECT_EQ(batch.size(), 6u);
    EXPECT_FALSE(receiver.receive(20ms));

    EXPECT_EQ(batch.send(sender.fd, address_of(receiver.endpoint()), how, error), 6u);
    EXPECT_EQ(error, 0);
    for (const net_test::bytes& expected : sent) {
      auto d = receiver.receive();
      ASSERT_TRUE(d);
      EXPECT_EQ(*d, expected);
    }
  }
}

// A route that cannot cut a GSO send refuses it (this kernel refuses GSO on a socket that
// sends without checksums, SO_NO_CHECK, with EINVAL): the sendmmsg stops part way, after the
// plain datagram before the run, and the run goes again as single datagrams. Everything
// arrives once, in order; the batch's later sends go as single datagrams; and the error of
// the refused run is not left on the socket for its next user.
TEST(DatagramBatch, ARefusedGsoRunGoesAgainAsSingleDatagramsInOrder) {
  if (!available(mode::gso))
    GTEST_SKIP() << "this kernel lacks " << datagram_batch::name(mode::gso);
  log_capture log(3);
  udp_sender sender;
  const int no_check = 1;
  ASSERT_EQ(setsockopt(sender.fd, SOL_SOCKET, SO_NO_CHECK, &no_check, sizeof no_check), 0);
  net_test::client receiver;
  const sockaddr_in to = address_of(receiver.endpoint());
  const std::vector<uint32_t> first_sizes = {600, 1350, 1350, 1350, 1350, 977, 30, 1350, 1350};
  const std::vector<uint32_t> later_sizes = {1350, 1350, 1350};
  mode how = mode::gso;
  unsigned number = 0;
  for (const auto* sizes : {&first_sizes, &later_sizes}) {
    datagram_batch batch;
    std::vector<net_test::bytes> sent;
    for (uint32_t size : *sizes) {
      sent.push_back(datagram(number++, size));
      ASSERT_TRUE(batch.add(sent.back().data(), size));
    }
    int error = -1;
    EXPECT_EQ(batch.send(sender.fd, to, how, error), sent.size());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(how, mode::mmsg);
    int pending = -1;
    socklen_t length = sizeof pending;
    ASSERT_EQ(getsockopt(sender.fd, SOL_SOCKET, SO_ERROR, &pending, &length), 0);
    EXPECT_EQ(pending, 0) << "an error left on the socket";
    for (const net_test::bytes& expected : sent) {
      auto d = receiver.receive();
      ASSERT_TRUE(d);
      EXPECT_EQ(*d, expected);
    }
    EXPECT_FALSE(receiver.receive(20ms)) << "a datagram sent twice";
  }
  EXPECT_EQ(log.count_starting_with(
                "[W] datagram_batch::send - GSO refused (errno=" + std::to_string(EINVAL) + ")"),
            1u);
}

// Moving datagrams between batches keeps their order; those that do not fit stay, first in
// line, in the batch they came from.
TEST(DatagramBatch, TakeFromMovesWhatFitsAndKeepsTheRestInOrder) {
  datagram_batch from;
  datagram_batch into;
  for (unsigned i = 0; i < 30; ++i) {
    const auto d = datagram(i, 100 + i);
    ASSERT_TRUE(from.add(d.data(), static_cast<uint32_t>(d.size())));
  }
  for (unsigned i = 100; i < 110; ++i) {
    const auto d = datagram(i, 50);
    ASSERT_TRUE(into.add(d.data(), 50));
  }
  into.take_from(from);
  EXPECT_TRUE(into.full());
  ASSERT_EQ(from.size(), 8u);  // 22 of the 30 fitted

  // What is left, sent, comes out as datagrams 22 to 29.
  udp_sender sender;
  net_test::client receiver;
  mode how = mode::single;
  int error = 0;
  EXPECT_EQ(from.send(sender.fd, address_of(receiver.endpoint()), how, error), 8u);
  for (unsigned i = 22; i < 30; ++i) {
    auto d = receiver.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, datagram(i, 100 + i));
  }
}

TEST(DatagramBatch, RefusesADatagramTooLongOrOneTooMany) {
  datagram_batch batch;
  const net_test::bytes big(datagram_batch::kMaxDatagram + 1);
  EXPECT_FALSE(batch.add(big.data(), static_cast<uint32_t>(big.size())));
  EXPECT_TRUE(batch.empty());
  for (unsigned i = 0; i < datagram_batch::kCapacity; ++i) {
    ASSERT_TRUE(batch.add(big.data(), datagram_batch::kMaxDatagram));
  }
  EXPECT_FALSE(batch.add(big.data(), 1));
  EXPECT_EQ(batch.bytes(), datagram_batch::kCapacity * datagram_batch::kMaxDatagram);
}

}  // namespace

// The operator's RK_SEND_MODE only ever holds the way down; it never asks for a way the
// kernel lacks.
TEST(DatagramBatch, ACapHoldsTheWayFoundDownAndNeverUp) {
  const std::optional<mode> none;
  struct named_case {
    const char* name;
    mode found;
    std::optional<mode> cap;
    mode expected;
  } cases[] = {
      {"no cap", mode::gso, none, mode::gso},
      {"gso cap on gso", mode::gso, mode::gso, mode::gso},
      {"mmsg cap on gso", mode::gso, mode::mmsg, mode::mmsg},
      {"single cap on gso", mode::gso, mode::single, mode::single},
      {"gso cap without gso", mode::mmsg, mode::gso, mode::mmsg},
      {"mmsg cap without mmsg", mode::single, mode::mmsg, mode::single},
  };
  for (const named_case& c : cases) {
    EXPECT_EQ(c.expected, datagram_batch::held_to(c.found, c.cap)) << c.name;
  }
}

TEST(DatagramBatch, ParsesTheThreeWaysAndNothingElse) {
  EXPECT_EQ(mode::gso, datagram_batch::parse("gso"));
  EXPECT_EQ(mode::mmsg, datagram_batch::parse("mmsg"));
  EXPECT_EQ(mode::single, datagram_batch::parse("single"));
  for (const char* text : {"", "GSO", "mmsg ", "sendmmsg", "1"}) {
    EXPECT_FALSE(datagram_batch::parse(text).has_value()) << '"' << text << '"';
  }
}
