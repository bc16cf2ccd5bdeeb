#include "transport/network_error_faker.h"

#include <cmath>
#include <limits>

network_error_faker::network_error_faker(float probability) {
  // probability x 2^31, kept inside int32 so that 1.0 and beyond (or NaN) stay defined.
  double scaled = static_cast<double>(probability) * 2147483648.0;
  if (std::isnan(scaled) || scaled <= std::numeric_limits<int32_t>::min())
    m_threshold = std::numeric_limits<int32_t>::min();
  else if (scaled >= std::numeric_limits<int32_t>::max())
    m_threshold = std::numeric_limits<int32_t>::max();
  else
    m_threshold = static_cast<int32_t>(scaled);
}
