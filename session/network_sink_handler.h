#ifndef RELAYKEEPER_SESSION_NETWORK_SINK_HANDLER_H
#define RELAYKEEPER_SESSION_NETWORK_SINK_HANDLER_H

#include <memory>

#include "qos/QoSSettings.h"
#include "session/data_sink_handler.h"

class network_sink;

enum network_warnings {
  // The session's measured send packet rate is above its maximal packet rate.
  NETWORK_WARNING_PACKET_RATE = 0,
};

// The events of a network sink besides those of every sink; both default to nothing.
class network_sink_handler : public data_sink_handler {
 public:
  // A V2_UPDATE_QOS from the receiver was applied.
  virtual void on_network_sink_qos_updated(std::shared_ptr<network_sink> sink,
                                           const QoSSettings& settings) {}
  // Raised by a connection check that finds the send packet rate too high.
  virtual void on_network_sink_warning(std::shared_ptr<network_sink> sink,
                                       network_warnings warning) {}

 protected:
  ~network_sink_handler() = default;
};

#endif
