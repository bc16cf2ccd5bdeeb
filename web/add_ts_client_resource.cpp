#include "web/add_ts_client_resource.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/localts_client_setting.h"
#include "config/settings.h"
#include "http/html_get_params.h"
#include "web/config_file_writer.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_message_reply.h"
#include "web/web_text.h"

namespace {

const char kPage[] = "/vorn/clients.xml";

std::string error(const std::string& message) {
  return redirect_error_reply(kPage, message).text();
}

}  // namespace

bool add_ts_client_resource::operator()(html_get_params& params, std::string& content) {
  const boost::optional<std::string> addr = params.get<std::string>("addr");
  const boost::optional<uint16_t> port = params.get<uint16_t>("port");
  const boost::optional<stream_guid> id = params.get<stream_guid>("id");
  // A field the form sent empty was not filled in either.
  if (!addr || addr->empty() || !port || !id || id->to_string().empty()) {
    content = error("Failed creating ts-out client; Stream ID, Address and Port are required.");
    return true;
  }

  localts_client_setting output;
  output.id = node_guid("udp://" + *addr + ":" + std::to_string(*port));
  output.channel_id = *id;
  output.host = *addr;
  output.port = *port;
  output.local_ip = params.get<std::string>("local-ip").value_or("");
  output.ttl = params.get<uint16_t>("ttl").value_or(1);
  // Text the configuration file cannot hold would make the next start-up fail to read it.
  // The stream id is checked as sent (a NUL would cut it short), the node id as cut to its
  // 128 bytes, which may split a character.
  if (!web_text::is_clean(output.id.to_string()) || !web_text::is_clean(*addr) ||
      !web_text::is_clean(*params.get<std::string>("id")) ||
      !web_text::is_clean(output.local_ip)) {
    content = error(
        "Failed creating ts-out client; Stream ID, Address and Local IP must be plain text.");
    return true;
  }

  const std::vector<localts_client_setting> outputs =
      settings::get_settings<localts_client_setting>();
  if (std::find(outputs.begin(), outputs.end(), output) != outputs.end()) {
    content = error("Client for '" + id->to_string() + "' already exists.");
    return true;
  }

  if (!settings::set(output)) {
    content = error("Failed creating ts-out client.");
    return true;
  }
  const std::string added = "Client '" + output.id.to_string() + "' added.";
  if (!config_file_writer::save(m_registry, "add_ts_client_resource")) {
    content = error(added + " " + config_file_writer::kNotSaved);
    return true;
  }
  content = redirect_message_reply(kPage, added).text();
  return true;
}
