#ifndef RELAYKEEPER_WEB_HTML_INTERFACE_H
#define RELAYKEEPER_WEB_HTML_INTERFACE_H

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/vorn_guid.h"

class api_funcs;
class html_resource;
class http_server;
class server_interface;
class settings;

// The administration web site: creates the HTTP server with Basic authentication, registers
// every page and the status API, and runs the server on its own thread.
//
// Owner: the command driver. Threads: start and stop on the main thread; the pages then run
// on the HTTP server thread. Every registration is made before that thread starts and the
// API is removed only after it was joined, so the server's tables never change under it.
class html_interface {
 public:
  html_interface(std::string port, std::string address);
  virtual ~html_interface();

  html_interface(const html_interface&) = delete;
  html_interface& operator=(const html_interface&) = delete;

  // Puts the site on the network; called once. The server id is not used. An address that is
  // not dotted IPv4 text or a port that is not a 16-bit number throws out of here, with no
  // page registered; a port that cannot be bound is only logged by the HTTP server.
  void start(const std::filesystem::path& document_root, node_guid server_id,
             std::string password, settings* registry, std::shared_ptr<server_interface> server);
  // Takes the site off the network; a second call does nothing.
  virtual void stop();

  // The TCP port listened on (the system's choice for port "0"); 0 when not listening.
  uint16_t port() const;

  using page_adder =
      std::function<void(const std::string& path, std::shared_ptr<html_resource> page)>;
  // Creates every page of the site and hands each to add with its path, in the site's fixed
  // order. Also what the request fuzzer serves, so a new page is fuzzed as soon as it is here.
  static void create_pages(const page_adder& add, const std::filesystem::path& document_root,
                           settings* registry, std::shared_ptr<server_interface> server);

 protected:
  // Creates and registers the pages, in the site's fixed order.
  virtual void add_resources(settings* registry, std::shared_ptr<server_interface> server);

 private:
  std::filesystem::path m_document_root;
  std::unique_ptr<http_server> m_server;
  std::unique_ptr<api_funcs> m_api;
  const std::string m_port;
  const std::string m_address;
};

#endif
