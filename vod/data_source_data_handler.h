#ifndef RELAYKEEPER_VOD_DATA_SOURCE_DATA_HANDLER_H
#define RELAYKEEPER_VOD_DATA_SOURCE_DATA_HANDLER_H

#include <memory>

class CBuffer;
class data_source;
struct SourceInfo;

// The consumer of a source's packets: the distributor's link of one client. Called on the
// source's distributor thread, inside the source's work().
class data_source_data_handler {
 public:
  virtual void on_data_source_migrate_done(bool, int, unsigned int, int) {}
  // packet: the source's own buffer, lent for the call; sequence: the packet's number as
  // the receiver sees it. 0 refuses the packet: the source keeps it and offers it again.
  // A null packet (sequence 0) says that the source has nothing due; its result is unused.
  virtual int on_data_source_new_data(CBuffer* packet, int sequence, unsigned long) = 0;
  virtual int on_data_source_new_info(std::shared_ptr<data_source> source, SourceInfo* info) = 0;

 protected:
  // Never deleted through this interface.
  ~data_source_data_handler() = default;
};

#endif
