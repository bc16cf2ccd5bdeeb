// The host's address list: parsing of the system's interface records, on buffers made up
// byte for byte, and the selection built from the real list.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/local_interfaces.h"

namespace {

// count records of the system's own layout; entry i is 10.0.i.1, of family families[i % n].
std::vector<unsigned char> interface_records(std::size_t count,
                                             const std::vector<int>& families = {AF_INET}) {
  std::vector<unsigned char> buffer(count * sizeof(ifreq));
  for (std::size_t i = 0; i < count; ++i) {
    ifreq entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.ifr_name, IFNAMSIZ, "eth%u", static_cast<unsigned>(i % 100));
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = static_cast<sa_family_t>(families[i % families.size()]);
    address.sin_addr.s_addr = htonl(0x0A000001u | (static_cast<uint32_t>(i) << 8));
    std::memcpy(&entry.ifr_addr, &address, sizeof address);
    std::memcpy(buffer.data() + i * sizeof(ifreq), &entry, sizeof entry);
  }
  return buffer;
}

std::vector<std::string> addresses_from(std::size_t first, std::size_t end,
                                        std::size_t step = 1) {
  std::vector<std::string> result;
  for (std::size_t i = first; i < end; i += step) {
    result.push_back("10.0." + std::to_string(i) + ".1");
  }
  return result;
}

TEST(local_interfaces_test, parses_the_ipv4_records_the_system_returned) {
  struct named_case {
    const char* name;
    std::size_t records;
    std::vector<int> families;
    std::size_t returned;  // bytes
    std::vector<std::string> expected;
  };
  const std::size_t one = sizeof(ifreq);
  const named_case cases[] = {
      {"none", 0, {AF_INET}, 0, {}},
      {"three", 3, {AF_INET}, 3 * one, addresses_from(0, 3)},
      {"twenty_five_read_as_twenty", 25, {AF_INET}, 25 * one, addresses_from(0, 20)},
      {"mixed_families", 6, {AF_INET, AF_INET6, AF_UNSPEC}, 6 * one, addresses_from(0, 6, 3)},
      {"past_the_returned_length", 5, {AF_INET}, 2 * one, addresses_from(0, 2)},
      {"partial_last_record", 3, {AF_INET}, 3 * one - 1, addresses_from(0, 2)},
      {"length_beyond_the_buffer", 2, {AF_INET}, 9 * one, addresses_from(0, 2)},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized exactly, so a read past the records is an over-read the address sanitizer sees.
    const std::vector<unsigned char> buffer = interface_records(c.records, c.families);
    EXPECT_EQ(adapter_addresses(buffer.data(), buffer.size(), c.returned), c.expected);
  }
}

TEST(local_interfaces_test, records_at_any_alignment_parse_alike) {
  const std::vector<unsigned char> records = interface_records(4);
  std::vector<unsigned char> shifted(records.size() + 1);
  std::memcpy(shifted.data() + 1, records.data(), records.size());
  EXPECT_EQ(adapter_addresses(shifted.data() + 1, records.size(), records.size()),
            addresses_from(0, 4));
}

TEST(local_interfaces_test, selection_offers_any_then_the_host_addresses) {
  const std::string select = local_interface_select();
  EXPECT_EQ(select.rfind("<select name=\"local-ip\" size=\"1\"><option value=\"0.0.0.0\">Any"
                         "</option>",
                         0),
            0u)
      << select;
  std::vector<std::string> addresses;
  if (listAdapters(addresses)) {
    for (const std::string& address : addresses) {
      EXPECT_NE(select.find("<option value=\"" + address + "\">" + address + "</option>"),
                std::string::npos);
    }
  }
  EXPECT_EQ(select.substr(select.size() - 9), "</select>");
}

// What the configuration form asks before it stores a local address: whether a socket can
// be bound to it, which every address the host lists passes.
TEST(local_interfaces_test, host_addresses_are_the_ones_a_socket_can_bind) {
  std::vector<std::string> addresses;
  ASSERT_TRUE(listAdapters(addresses));
  for (const std::string& address : addresses) EXPECT_TRUE(is_host_address(address)) << address;
  EXPECT_TRUE(is_host_address("127.0.0.1"));
  for (const char* other : {"192.0.2.99", "", "10.1", "eth0", "0.0.0.0 "})
    EXPECT_FALSE(is_host_address(other)) << other;
}

}  // namespace
