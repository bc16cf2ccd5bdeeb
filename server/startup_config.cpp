/*
 * Parses the configuration file and then checks the web server address, turning either failure
 * into a message for the caller.
 */
#include "server/startup_config.h"

#include <exception>

#include <boost/asio/ip/address_v4.hpp>

#include "config/settings.h"
#include "config/webserver_setting.h"

bool load_startup_config(settings& registry, const std::filesystem::path& file,
                         std::string& error) {
  try {
    registry.parse_file(file);
  } catch (const std::exception& e) {
    error = "cannot read " + file.string() + ": " + e.what();
    return false;
  }
  const std::string ip = settings::give<webserver_setting>().ip;
  boost::system::error_code bad;
  // This call stands outside the try block, so it uses the overload that reports through `bad`
  // instead of throwing.
  boost::asio::ip::make_address_v4(ip, bad);
  if (bad) {
    error = file.string() + ": WEBSERVER IP \"" + ip + "\" is not an IPv4 address";
    return false;
  }
  return true;
}
