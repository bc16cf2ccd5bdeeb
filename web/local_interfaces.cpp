/*
 * Finds the host's IPv4 addresses through the kernel and offers them as a selection list; a
 * separate test tells whether one address can be bound. listAdapters makes the system call and
 * leaves the decoding to adapter_addresses, which needs nothing but a buffer and two sizes. Each
 * query opens its own datagram socket and closes it on return, so calls share no state.
 */
#include "web/local_interfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Closes the query's socket on every path.
class socket_handle {
 public:
  explicit socket_handle(int fd) : m_fd(fd) {}
  ~socket_handle() {
    // A failed socket call leaves -1 here, which is no descriptor to close.
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor a second time, perhaps after it was given to someone
  // else.
  socket_handle(const socket_handle&) = delete;
  socket_handle& operator=(const socket_handle&) = delete;

  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::vector<std::string> adapter_addresses(const void* buffer, std::size_t size,
                                           std::size_t returned) {
  // The smaller byte count wins and the division drops a partial record: with records of 40 bytes,
  // 100 returned bytes give 2 entries.
  const std::size_t entries = std::min(std::min(returned, size) / sizeof(ifreq), kMaxAdapters);
  const char* bytes = static_cast<const char*>(buffer);
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < entries; ++i) {
    // Copied out: the records sit at whatever alignment the buffer has.
    ifreq entry;
    std::memcpy(&entry, bytes + i * sizeof(ifreq), sizeof entry);
    if (entry.ifr_addr.sa_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, &entry.ifr_addr, sizeof address);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) addresses.emplace_back(text);
  }
  return addresses;
}

bool listAdapters(std::vector<std::string>& out) {
  const socket_handle query(::socket(AF_INET, SOCK_DGRAM, 0));
  if (query.get() < 0) return false;

  std::vector<ifreq> entries(kMaxAdapters);
  ifconf list;
  std::memset(&list, 0, sizeof list);
  // ifc_len carries the room in the buffer into the call and the number of bytes filled in out of
  // it.
  list.ifc_len = static_cast<int>(entries.size() * sizeof(ifreq));
  list.ifc_req = entries.data();
  if (::ioctl(query.get(), SIOCGIFCONF, &list) < 0 || list.ifc_len < 0) return false;

  out = adapter_addresses(entries.data(), entries.size() * sizeof(ifreq),
                          static_cast<std::size_t>(list.ifc_len));
  return true;
}

bool is_host_address(const std::string& address) {
  sockaddr_in local{};
  // The port stays 0, so the system picks a free one and a port already in use cannot distort the
  // answer.
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) return false;
  const socket_handle probe(::socket(AF_INET, SOCK_DGRAM, 0));
  if (probe.get() < 0) return false;
  return ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

std::string local_interface_select() {
  std::string select =
      "<select name=\"local-ip\" size=\"1\"><option value=\"0.0.0.0\">Any</option>";
  std::vector<std::string> addresses;
  // When the query fails, the list still works with "Any" as its single choice.
  if (listAdapters(addresses)) {
    for (const std::string& address : addresses) {
      select += "<option value=\"" + address + "\">" + address + "</option>";
    }
  }
  return select + "</select>";
}
