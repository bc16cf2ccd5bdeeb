#ifndef RELAYKEEPER_TRANSPORT_UDPNETWORKACCEPTOR_H
#define RELAYKEEPER_TRANSPORT_UDPNETWORKACCEPTOR_H

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

class CBuffer;

// Receives every datagram that no registered handler took.
class UDPNetworkAcceptor {
 public:
  virtual ~UDPNetworkAcceptor() = default;

  // Always takes buf and releases it; sets its length from bytes. socket_index is the
  // network socket the datagram arrived on.
  virtual void handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                             unsigned socket_index, boost::asio::ip::udp::endpoint sender) = 0;
};

#endif
