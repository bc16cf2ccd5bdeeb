/*
 * Turns a statistics record into label and value texts for display. Counters go through
 * std::to_string, times through Boost's simple format and the id through web_text::clean. The
 * order of the list in strings is the order in which server_status_xml writes its elements, and so
 * the order of the table rows.
 */
#include "web/server_info_text.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "web/web_text.h"

std::vector<std::pair<std::string, std::string>> server_info_text::strings(
    const server_info& info) {
  const auto n = [](auto value) { return std::to_string(value); };
  // The two totals are not read from the record but added here from the local and remote rates:
  // 300 remote and 200 local give "500".
  return {
      {"ID", id_text(info.id)},
      {"Strart Time", time_text(info.start_time)},
      {"Up Time", duration_text(info.up_time)},
      {"Current Load", n(info.load)},
      {"Connected Clients", n(info.clients)},
      {"Max. Connected Clients", n(info.max_clients)},
      {"Max. Supported Clients", n(info.max_supported_clients)},
      {"Avg. Client Session", n(info.avg_client_session)},
      {"Max. Client Session", n(info.max_client_session)},
      {"Current Streams", n(info.streams)},
      {"Max Supported Streams", n(info.max_supported_streams)},
      {"Remote in(Kbps)", n(info.remote_in)},
      {"Local in(Kbps)", n(info.local_in)},
      {"Total in(Kbps)", n(static_cast<uint32_t>(info.local_in + info.remote_in))},
      {"Remote out(Kbps)", n(info.remote_out)},
      {"Local out(Kbps)", n(info.local_out)},
      {"Total out(Kbps)", n(static_cast<uint32_t>(info.local_out + info.remote_out))},
      {"KBytes Sent", n(info.kbytes_sent)},
      {"KBytes Received", n(info.kbytes_received)},
  };
}

std::string server_info_text::time_text(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_simple_string(time);
}

// Three hours and five minutes come out as "03:05:00".
std::string server_info_text::duration_text(const boost::posix_time::time_duration& duration) {
  return boost::posix_time::to_simple_string(duration);
}

std::string server_info_text::id_text(const node_guid& id) {
  return web_text::clean(id.to_string());
}
