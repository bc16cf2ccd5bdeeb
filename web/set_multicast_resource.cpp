/*
 * Takes a multicast channel from the form, checks it, stores it and saves the configuration. Each
 * outcome is a redirect to the multicast page, with the result carried in the URL. The checks come
 * before settings::set, so a refused request changes nothing.
 */
#include "web/set_multicast_resource.h"

#include "config/multicast_channel_setting.h"
#include "config/settings.h"
#include "http/html_get_params.h"
#include "web/config_file_writer.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_message_reply.h"
#include "web/web_text.h"

namespace {

const char kPage[] = "/vorn/multicast_configuration.htm";

}  // namespace

bool set_multicast_resource::operator()(html_get_params& params, std::string& content) {
  const boost::optional<stream_guid> id = params.get<stream_guid>("id");
  boost::optional<std::string> addr;
  boost::optional<uint16_t> port;
  boost::optional<uint16_t> ttl;
  // Each value is read only when the one before it was found, so a filled ttl proves that all four
  // are there and may be dereferenced below. Without a port, for instance, ttl stays empty and the
  // request is refused.
  if (id) addr = params.get<std::string>("addr");
  if (addr) port = params.get<uint16_t>("port");
  if (port) ttl = params.get<uint16_t>("ttl");
  if (!ttl) {
    content =
        redirect_error_reply(
            kPage, "Failed configuring multicast; Stream ID, Address, Port and TTL are required.")
            .text();
    return true;
  }
  // Text the configuration file cannot hold would make the next start-up fail to read it.
  if (!web_text::is_clean(id->to_string()) || !web_text::is_clean(*addr)) {
    content =
        redirect_error_reply(
            kPage, "Failed configuring multicast; Stream ID and Address must be plain text.")
            .text();
    return true;
  }

  multicast_channel_setting channel;
  channel.id = *id;
  channel.host = *addr;
  channel.port = *port;
  channel.ttl = *ttl;
  settings::set(channel);
  // The record is already set here, so a failed save still reports success, with the warning
  // added.
  if (!config_file_writer::save(m_registry, "set_multicast_resource")) {
    content = redirect_error_reply(kPage, "Multicast configured successfully. " +
                                              config_file_writer::kNotSaved)
                  .text();
    return true;
  }
  content = redirect_message_reply(kPage, "Multicast configured successfully.").text();
  return true;
}
