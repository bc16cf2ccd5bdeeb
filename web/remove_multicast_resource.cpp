/*
 * Deletes one multicast channel by its id, saves the configuration and sends the browser back to
 * the multicast page. The record is removed before the file is written, so after a failed save the
 * removal stands and the error text says so.
 */
#include "web/remove_multicast_resource.h"

#include "config/multicast_channel_setting.h"
#include "config/settings.h"
#include "http/html_get_params.h"
#include "web/config_file_writer.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_reply.h"

namespace {

const char kPage[] = "/vorn/multicast_configuration.htm";

}  // namespace

bool remove_multicast_resource::operator()(html_get_params& params, std::string& content) {
  const boost::optional<stream_guid> id = params.get<stream_guid>("id");
  if (!id) return false;
  multicast_channel_setting channel;
  channel.id = *id;
  if (!settings::remove(channel)) return false;
  if (!config_file_writer::save(m_registry, "remove_multicast_resource")) {
    content =
        redirect_error_reply(kPage, "Multicast removed. " + config_file_writer::kNotSaved).text();
    return true;
  }
  // Zero seconds and an empty body take the browser back without a message.
  content = redirect_reply(kPage, 0, "").text();
  return true;
}
