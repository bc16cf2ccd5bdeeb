#ifndef RELAYKEEPER_WEB_LOCAL_INTERFACES_H
#define RELAYKEEPER_WEB_LOCAL_INTERFACES_H

#include <cstddef>
#include <string>
#include <vector>

// The host's IPv4 addresses, as the "Local IP" choices of the clients page's "Add Local
// Output" form. Each call uses its own socket and buffer; callable from any thread.

// The most interface entries one query reads.
constexpr std::size_t kMaxAdapters = 20;

// The dotted IPv4 addresses of the entries in the first returned bytes of buffer (size bytes
// of the system's ifreq records, as SIOCGIFCONF fills them), in order: at most kMaxAdapters
// entries are read, entries of other address families are skipped and a partial entry at the
// end is ignored. Pure.
std::vector<std::string> adapter_addresses(const void* buffer, std::size_t size,
                                           std::size_t returned);

// Replaces out with the host's IPv4 addresses; false, with out unchanged, when the list
// cannot be read.
bool listAdapters(std::vector<std::string>& out);

// Whether a socket can be bound to this dotted IPv4 address: the test the public ports meet
// at start. The interface list can miss addresses (it reads kMaxAdapters entries, only of
// interfaces that are up); the kernel's answer to a bind cannot.
bool is_host_address(const std::string& address);

// The selection "local-ip": "Any" (0.0.0.0) and then every address of listAdapters.
std::string local_interface_select();

#endif
