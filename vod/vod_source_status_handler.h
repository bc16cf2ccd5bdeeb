#ifndef RELAYKEEPER_VOD_VOD_SOURCE_STATUS_HANDLER_H
#define RELAYKEEPER_VOD_VOD_SOURCE_STATUS_HANDLER_H

#include <memory>

class file_vod_source;

// Told when a file source can produce no more data (its file cannot be read). Called on the
// source's distributor thread; the source has stopped producing by then.
class vod_source_status_handler {
 public:
  virtual void on_vod_source_fatal_error(std::shared_ptr<file_vod_source> source) = 0;

 protected:
  // Never deleted through this interface.
  ~vod_source_status_handler() = default;
};

#endif
