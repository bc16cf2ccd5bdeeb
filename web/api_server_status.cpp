/*
 * Answers a status request by taking one snapshot of the server's figures, putting them into a
 * property tree and writing that tree in the format asked for. Both formats come from the same
 * tree, so a field added there shows up in each.
 */
#include "web/api_server_status.h"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "http/html_get_params.h"
#include "server/server_interface.h"
#include "web/server_info_text.h"
#include "web/xml_document.h"

int api_server_status::operator()(html_get_params& params, std::string& content,
                                  std::string& content_type) {
  const boost::optional<std::string> out = params.get<std::string>("out");
  const bool json = out && *out == "json";
  content_type = json ? "application/json" : "text/xml";

  server_info info;
  m_server->server_stats(&info);
  // The dotted paths put every field under one "reply" node, which gives the XML its single root
  // element.
  boost::property_tree::ptree tree;
  tree.put("reply.status", "ok");
  tree.put("reply.func", "add_vod_file");
  tree.put("reply.id", server_info_text::id_text(info.id));
  tree.put("reply.start_time", server_info_text::time_text(info.start_time));
  tree.put("reply.up_time", server_info_text::duration_text(info.up_time));
  tree.put("reply.clients", std::to_string(info.clients));
  tree.put("reply.bitrate",
           std::to_string(static_cast<uint32_t>(info.remote_out + info.local_out)));
  tree.put("reply.kb_sent", std::to_string(info.kbytes_sent));

  if (json) {
    std::ostringstream text;
    // write_json writes each value as a quoted string, so 3 clients arrive as "3", not as a
    // number.
    boost::property_tree::write_json(text, tree, true);
    content = text.str();
  } else {
    content = xml_document::write(tree);
  }
  return 200;
}
