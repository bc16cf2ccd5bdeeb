/*
 * Scans the headers in order; the pointer returned lives only while they stay unchanged.
 */
#include "http/request.h"

#include <boost/algorithm/string/predicate.hpp>

const std::string* request::find_header(const std::string& name) const {
  for (const header& h : headers) {
    if (boost::algorithm::iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}
