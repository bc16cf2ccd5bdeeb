/*
 * Turns the server's answer to a disconnect request into the redirect the browser gets.
 */
#include "web/client_disc_resource.h"

#include "http/html_get_params.h"
#include "server/server_interface.h"
#include "web/config_file_writer.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_message_reply.h"

namespace {

const char kPage[] = "/vorn/clients.xml";

}  // namespace

bool client_disc_resource::operator()(html_get_params& params, std::string& content) {
  const boost::optional<node_guid> id = params.get<node_guid>("id");
  // Returns before anything is done: no client is touched and content stays as it was.
  if (!id) return false;
  const std::string removed = "Client '" + id->to_string() + "' removed.";
  switch (m_server->kill_client(*id)) {
    case server_interface::kill_result::removed:
      content = redirect_message_reply(kPage, removed).text();
      break;
    // The client is gone here too; the error form only tells the user that the configuration file
    // does not show it yet.
    case server_interface::kill_result::removed_unsaved:
      content = redirect_error_reply(kPage, removed + " " + config_file_writer::kNotSaved).text();
      break;
    case server_interface::kill_result::unknown_client:
      content = redirect_error_reply(kPage, "Failed removing client.").text();
      break;
  }
  return true;
}
