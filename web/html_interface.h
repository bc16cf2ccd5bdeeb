#ifndef RELAYKEEPER_WEB_HTML_INTERFACE_H
#define RELAYKEEPER_WEB_HTML_INTERFACE_H

#include <filesystem>
#include <memory>
#include <string>

#include "core/vorn_guid.h"

class server_interface;
class settings;

// The administration web site: where the pages and the status API are put on the network.
// This build has no pages yet; start only says so in the log, and the server runs without
// them.
//
// Owner: the command driver. Threads: main only.
class html_interface {
 public:
  html_interface(std::string port, std::string address);
  virtual ~html_interface();

  html_interface(const html_interface&) = delete;
  html_interface& operator=(const html_interface&) = delete;

  void start(const std::filesystem::path& document_root, node_guid server_id,
             std::string password, settings* registry, std::shared_ptr<server_interface> server);
  virtual void stop();

 private:
  std::filesystem::path m_document_root;
  const std::string m_port;
  const std::string m_address;
};

#endif
