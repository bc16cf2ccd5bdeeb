#ifndef RELAYKEEPER_SESSION_IS_LOCAL_H
#define RELAYKEEPER_SESSION_IS_LOCAL_H

#include <boost/asio/ip/address.hpp>

// Whether a client sits on the local network, where a new session may start fast: IPv4
// 127.0.0.1 exactly and the private ranges 10/8, 172.16/12 and 192.168/16; IPv6 fe80::/10.
bool is_local(const boost::asio::ip::address& a);

#endif
