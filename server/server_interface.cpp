/*
 * Keeps the settings pointer and settles the server's id: the configured one, or else one made
 * from the host name.
 */
#include "server/server_interface.h"

#include "config/id_setting.h"
#include "config/settings.h"
#include "core/OS.h"

server_interface::~server_interface() = default;

bool server_interface::set_settings(settings* s) {
  m_settings = s;
  const boost::optional<id_setting> id = settings::get<id_setting>();
  m_server_id = id ? id->id : node_guid(Utils::OS::HostName());
  return true;
}
