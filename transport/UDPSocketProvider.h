#ifndef RELAYKEEPER_TRANSPORT_UDPSOCKETPROVIDER_H
#define RELAYKEEPER_TRANSPORT_UDPSOCKETPROVIDER_H

#include <cstdint>
#include <vector>

#include <boost/asio/ip/udp.hpp>

// One step of an address plan for providers that manage several sockets; the single-socket
// provider has no plan.
struct AddressInfo {
  boost::asio::ip::udp::endpoint endpoint;
};

// Opens, configures, binds and closes the sockets behind one network socket index.
class UDPSocketProvider {
 public:
  virtual ~UDPSocketProvider() = default;

  virtual bool Create(uint16_t port, const char* local_ip, bool multicast, uint16_t hops) = 0;
  virtual boost::asio::ip::udp::socket& GetSocket(int* index_out) = 0;
  virtual boost::asio::ip::udp::socket& GetSocket(int index) = 0;
  // The local IPv4 address, first octet most significant.
  virtual uint32_t getLocalIP(int index) = 0;
  virtual uint16_t getPort(int index) = 0;
  virtual void Close() = 0;
  virtual int ResetSteps(std::vector<AddressInfo>& steps) = 0;
  virtual int getCount() = 0;
};

#endif
