#ifndef RELAYKEEPER_WEB_SERVER_INFO_TEXT_H
#define RELAYKEEPER_WEB_SERVER_INFO_TEXT_H

#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "server/server_records.h"

// The server's statistics as the status page and the status API write them. Pure; callable
// from any thread.
class server_info_text {
 public:
  // One (label, value) pair per row of the status table, in the table's order. Every text
  // is fit for XML (the id is cleaned).
  static std::vector<std::pair<std::string, std::string>> strings(const server_info& info);

  // "2026-Dec-17 15:00:58", with ".ffffff" only when there are microseconds;
  // "not-a-date-time" when unset.
  static std::string time_text(const boost::posix_time::ptime& time);
  // "hh:mm:ss" (hours at least two digits), ".ffffff" only when there are microseconds.
  static std::string duration_text(const boost::posix_time::time_duration& duration);
  // The node id's text up to its first zero byte, cleaned for XML and JSON.
  static std::string id_text(const node_guid& id);
};

#endif
