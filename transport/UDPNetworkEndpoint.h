#ifndef RELAYKEEPER_TRANSPORT_UDPNETWORKENDPOINT_H
#define RELAYKEEPER_TRANSPORT_UDPNETWORKENDPOINT_H

#include <cstdint>
#include <string>

// One local endpoint for UDPNetwork to open.
struct UDPNetworkEndpoint {
  std::string ip;  // dotted IPv4 address; empty: any local address
  uint16_t port = 0;
};

#endif
