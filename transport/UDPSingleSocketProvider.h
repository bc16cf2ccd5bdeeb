#ifndef RELAYKEEPER_TRANSPORT_UDPSINGLESOCKETPROVIDER_H
#define RELAYKEEPER_TRANSPORT_UDPSINGLESOCKETPROVIDER_H

#include <boost/asio/io_context.hpp>

#include "transport/UDPSocketProvider.h"

// The provider of one public socket: 32 KiB send buffer, a receive buffer for bursts (1 MiB
// asked for), no address reuse, never fragmented.
class UDPSingleSocketProvider : public UDPSocketProvider {
 public:
  UDPSingleSocketProvider(boost::asio::io_context& service, bool flag);
  ~UDPSingleSocketProvider() override;

  // Opens, configures and binds the socket. A failing option is logged and the opening
  // goes on; a local_ip that is not a dotted IPv4 address or a failed bind gives false.
  bool Create(uint16_t port, const char* local_ip, bool multicast, uint16_t hops) override;
  boost::asio::ip::udp::socket& GetSocket(int* index_out) override;
  boost::asio::ip::udp::socket& GetSocket(int index) override;
  // Both raise boost::system::system_error when the local endpoint cannot be read.
  uint32_t getLocalIP(int index) override;
  uint16_t getPort(int index) override;
  // Shuts the socket down and closes it; pending reads complete with operation_aborted.
  void Close() override;
  int ResetSteps(std::vector<AddressInfo>& steps) override;
  int getCount() override;
  // Why the last Create gave false.
  const boost::system::error_code& error() const { return m_error; }

 private:
  void set_receive_buffer();

  boost::asio::ip::udp::socket m_socket;
  bool m_flag;
  boost::system::error_code m_error;
};

#endif
