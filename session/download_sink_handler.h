#ifndef RELAYKEEPER_SESSION_DOWNLOAD_SINK_HANDLER_H
#define RELAYKEEPER_SESSION_DOWNLOAD_SINK_HANDLER_H

#include <memory>

#include "session/network_sink_handler.h"

// The events of a download sink besides those of a network sink.
class download_sink_handler : public network_sink_handler {
 public:
  // The flow-control sequence (0 to 7) moved on; the sink's lock is held, so the handler
  // must not call back into the sink.
  virtual void on_vod_sink_flowcontrol(std::shared_ptr<network_sink> sink, int sequence) {}

 protected:
  ~download_sink_handler() = default;
};

#endif
