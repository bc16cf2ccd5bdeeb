/*
 * Builds the document behind the clients page: first the messages and errors handed over in the
 * URL, then one entry per client, of one stream or of the whole server. Ids are stored twice, as
 * text to show and encoded for links, because the style sheet uses both.
 */
#include "web/clients_xml.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "http/html_get_params.h"
#include "server/server_interface.h"
#include "web/web_text.h"
#include "web/xml_document.h"

namespace {

// Hours, minutes and seconds, each with at least two digits: 3725 s is "01:02:05".
std::string duration_text(const boost::posix_time::time_duration& duration) {
  const int64_t total = duration.total_seconds();
  // Negating in unsigned arithmetic also holds for the smallest int64_t, whose magnitude does not
  // fit the signed type. -3725 s becomes 3725 with a "-" in front: "-01:02:05".
  const uint64_t seconds = total < 0 ? 0 - static_cast<uint64_t>(total) : total;
  // The longest text is a sign, 16 digits of hours and ":mm:ss", 24 bytes with the terminator.
  char text[48];
  std::snprintf(text, sizeof text, "%s%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64,
                total < 0 ? "-" : "", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace

bool clients_xml::operator()(html_get_params& params, std::string& content) {
  boost::property_tree::ptree root;
  for (const char* name : {"msg", "err"}) {
    const char* element = name[0] == 'm' ? "UserMessage" : "UserError";
    const auto range = params.params().equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      // One element per parameter, so repeated messages are all shown, in the order sent.
      root.add(element, web_text::clean(it->second));
    }
  }

  std::vector<server_client_info> clients;
  if (const boost::optional<stream_guid> stream = params.get<stream_guid>("id")) {
    // The headings show the id as it is; the "Refresh" link needs it encoded, and the style
    // sheet cannot encode, so it travels in an attribute of its own.
    root.put("<xmlattr>.source_id", web_text::clean(stream->to_string()));
    // The style sheet goes by source_id, not by the list, to tell a stream's page from the full
    // one, so both attributes are set even if the stream has no clients.
    root.put("<xmlattr>.source_id_escaped", web_text::url_param(stream->to_string()));
    m_server->list_clients(*stream, clients);
  } else {
    m_server->list_clients(clients);
  }

  for (const server_client_info& client : clients) {
    boost::property_tree::ptree& entry = root.add("Client", "");
    entry.put("ID", web_text::clean(client.id.to_string()));
    entry.put("ID_ESCAPED", web_text::url_param(client.id.to_string()));
    entry.put("IP", web_text::clean(client.address));
    entry.put("Port", web_text::clean(client.port));
    entry.put("QoS", web_text::clean(client.qos));
    entry.put("UpTime", duration_text(client.up_time));
    entry.put("Stream", web_text::clean(client.stream_id.to_string()));
  }

  boost::property_tree::ptree tree;
  // Added even when empty, so the document keeps its root element.
  tree.add_child("ClientsInfo", root);
  content = xml_document::write_styled(tree, "clients.xsl");
  return true;
}
