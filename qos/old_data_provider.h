#ifndef RELAYKEEPER_QOS_OLD_DATA_PROVIDER_H
#define RELAYKEEPER_QOS_OLD_DATA_PROVIDER_H

class CBuffer;

// Whoever can produce a packet again by its sequence number: the download sink (which
// notes the number for its next send), the file source and the distributor's client object.
class old_data_provider {
 public:
  // The packet with that number, or null when it cannot be had. Ownership of the result is
  // the implementer's to define.
  virtual CBuffer* give_late_data(unsigned long sequence) = 0;

 protected:
  // Never deleted through this interface.
  ~old_data_provider() = default;
};

#endif
