#ifndef RELAYKEEPER_TRANSPORT_NETWORK_ERROR_FAKER_H
#define RELAYKEEPER_TRANSPORT_NETWORK_ERROR_FAKER_H

#include <cstdint>

// The probability of a simulated network fault, kept as a threshold against 31-bit random
// numbers; a negative probability (the server's -1.0) never fires.
class network_error_faker {
 public:
  explicit network_error_faker(float probability);
  virtual ~network_error_faker() = default;

  int32_t threshold() const { return m_threshold; }

 private:
  int32_t m_threshold;
};

#endif
