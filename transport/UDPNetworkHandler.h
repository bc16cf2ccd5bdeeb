#ifndef RELAYKEEPER_TRANSPORT_UDPNETWORKHANDLER_H
#define RELAYKEEPER_TRANSPORT_UDPNETWORKHANDLER_H

#include <boost/system/error_code.hpp>

class CBuffer;

// Receives the datagrams of one remote endpoint (registered with UDPNetwork::addHandler).
class UDPNetworkHandler {
 public:
  virtual ~UDPNetworkHandler() = default;

  // One completed read. true: the handler has taken buf and releases it itself. false: the
  // handler declines; buf is untouched, bytes as they arrived, and goes on to the acceptor.
  // The taker sets buf's length from bytes.
  virtual bool handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                             bool failed) = 0;
};

#endif
