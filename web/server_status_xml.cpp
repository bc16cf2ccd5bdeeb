/*
 * Answers a request with a fresh snapshot of the server's state as XML. The statistics rows and
 * then the interfaces become children of one tree, which xml_document turns into text that refers
 * to the style sheet.
 */
#include "web/server_status_xml.h"

#include <boost/property_tree/ptree.hpp>

#include "server/server_interface.h"
#include "web/server_info_text.h"
#include "web/web_text.h"
#include "web/xml_document.h"

namespace {

// Ports {5000, 5001} give "5000, 5001"; an empty list gives "-", so the cell is not blank.
std::string ports_text(const std::vector<unsigned short>& ports) {
  if (ports.empty()) return "-";
  std::string text;
  for (const unsigned short port : ports) {
    if (!text.empty()) text += ", ";
    text += std::to_string(port);
  }
  return text;
}

}  // namespace

bool server_status_xml::operator()(html_get_params&, std::string& content) {
  server_info info;
  m_server->server_stats(&info);

  boost::property_tree::ptree root;
  for (const auto& row : server_info_text::strings(info)) {
    // add appends a new element on each pass; put would keep overwriting the first one.
    boost::property_tree::ptree& stat = root.add("ServerStat", "");
    stat.put("Name", row.first);
    stat.put("Value", row.second);
  }
  std::vector<server_network_interface> interfaces;
  m_server->list_interfaces(interfaces);
  for (const server_network_interface& network : interfaces) {
    boost::property_tree::ptree& entry = root.add("ServerInterface", "");
    entry.put("Name", web_text::clean(network.name));
    entry.put("UDP", ports_text(network.ports));
    entry.put("Interface", web_text::clean(network.address));
  }

  // The outer tree gives the document its single root element, ServerInfo.
  boost::property_tree::ptree tree;
  tree.add_child("ServerInfo", root);
  content = xml_document::write_styled(tree, "status.xsl");
  return true;
}
