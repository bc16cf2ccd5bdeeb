#ifndef RELAYKEEPER_VOD_SATURATE_H
#define RELAYKEEPER_VOD_SATURATE_H

#include <cmath>
#include <limits>

// Converts a computed double to an integer type without undefined behaviour: NaN gives 0,
// values beyond the type's range its nearest bound, everything else truncates toward zero.
// Every rate, position and time that this folder works out in floating point goes through
// here, since index files and requests can carry any numbers.
template <class T>
T saturate_cast(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  // The bound's double may round up past the range (2^63 for int64), so compare with >=.
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

#endif
