/*
 * Looks up each client id in the request and turns the figures the server returns into a tree of
 * groups (ARQ, Network, Sent), each a list of name and value pairs. The finished tree is written
 * with a reference to the style sheet that draws it, which relies on this nesting and on the
 * escaped id attribute.
 */
#include "web/clients_stats_xml.h"

#include <cstdint>

#include <boost/property_tree/ptree.hpp>

#include "http/html_get_params.h"
#include "server/server_interface.h"
#include "web/web_text.h"
#include "web/xml_document.h"

namespace {

void add_stat(boost::property_tree::ptree& group, const char* name, int32_t value) {
  // add() appends a new Stat each time; put() would write over the group's first one.
  boost::property_tree::ptree& stat = group.add("Stat", "");
  stat.put("Name", name);
  stat.put("Value", std::to_string(value));
}

boost::property_tree::ptree client_tree(const node_guid& id, const server_client_stats& stats) {
  boost::property_tree::ptree client;
  client.put("<xmlattr>.id", web_text::clean(id.to_string()));
  // The style sheet builds its links and script calls from this attribute, as it cannot encode the
  // plain id itself.
  client.put("<xmlattr>.id_escaped", web_text::url_param(id.to_string()));

  boost::property_tree::ptree& arq = client.add("ARQ", "");
  add_stat(arq, "Dropped", stats.arq_dropped);
  add_stat(arq, "Recovered", stats.arq_recovered);
  add_stat(arq, "Duplicate", stats.arq_duplicate);

  boost::property_tree::ptree& network = client.add("Network", "");
  add_stat(network, "Dropped", stats.net_dropped);
  add_stat(network, "Duplicates", stats.net_duplicates);
  add_stat(network, "Packets", stats.net_packets);
  add_stat(network, "Packet rate", stats.net_packet_rate);
  add_stat(network, "Jitter", stats.net_jitter);
  add_stat(network, "Bitrate", stats.net_bitrate);
  add_stat(network, "Burst loss", stats.net_burst_loss);
  add_stat(network, "Limit", stats.packet_rate_limit);
  add_stat(network, "Send rate", stats.send_rate);

  // What the server sent the receiver, beside what the receiver says it got.
  boost::property_tree::ptree& sent = client.add("Sent", "");
  add_stat(sent, "Packets", static_cast<int32_t>(stats.net_send.packets));
  add_stat(sent, "KBytes", stats.kbytes_sent);
  return client;
}

}  // namespace

bool clients_stats_xml::operator()(html_get_params& params, std::string& content) {
  boost::property_tree::ptree root;
  const auto ids = params.params().equal_range("id");
  for (auto it = ids.first; it != ids.second; ++it) {
    // A longer value would be cut when made into a node_guid and could then match another client
    // that shares its first bytes.
    if (it->second.size() > node_guid().size()) continue;  // no node id is that long
    const node_guid id(it->second);
    server_client_stats stats{};
    // Unknown clients are left out. If none is found the root stays empty, and the style sheet
    // sends the browser back to the clients page.
    if (!m_server->client_stats(id, &stats)) continue;
    root.add_child("ClientStats", client_tree(id, stats));
  }

  boost::property_tree::ptree tree;
  tree.add_child("ClientsStats", root);
  content = xml_document::write_styled(tree, "clients_stats.xsl");
  return true;
}
