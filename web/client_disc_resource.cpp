#include "web/client_disc_resource.h"

#include "http/html_get_params.h"
#include "server/server_interface.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_message_reply.h"

namespace {

const char kPage[] = "/vorn/clients.xml";

}  // namespace

bool client_disc_resource::operator()(html_get_params& params, std::string& content) {
  const boost::optional<node_guid> id = params.get<node_guid>("id");
  if (!id) return false;
  if (m_server->kill_client(*id)) {
    content = redirect_message_reply(kPage, "Client '" + id->to_string() + "' removed.").text();
  } else {
    content = redirect_error_reply(kPage, "Failed removing client.").text();
  }
  return true;
}
