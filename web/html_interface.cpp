/*
 * Puts the administration site together and takes it apart again. start creates the HTTP server,
 * registers the pages, attaches the API and then lets the server run; stop undoes this with the
 * server thread ended first. The list of pages sits in create_pages, which knows nothing of the
 * HTTP server and hands each page to a callback, so the same list can go to another receiver.
 */
#include "web/html_interface.h"

#include <boost/algorithm/string/replace.hpp>

#include "http/http_server.h"
#include "web/add_ts_client_resource.h"
#include "web/api_funcs.h"
#include "web/clear_events_log_resource.h"
#include "web/client_disc_resource.h"
#include "web/client_recovery_html.h"
#include "web/clients_stats_xml.h"
#include "web/clients_stats_xslt.h"
#include "web/clients_xml.h"
#include "web/clients_xslt.h"
#include "web/config_interface_resource.h"
#include "web/config_save_resource.h"
#include "web/events_log_resource.h"
#include "web/file_resource.h"
#include "web/multicast_config_resource.h"
#include "web/page_texts.h"
#include "web/remove_multicast_resource.h"
#include "web/server_status_xml.h"
#include "web/server_status_xslt.h"
#include "web/set_multicast_resource.h"
#include "web/simple_resource.h"

html_interface::html_interface(std::string port, std::string address)
    : m_port(std::move(port)), m_address(std::move(address)) {}

// Inside a destructor the call reaches this class's own stop, not an override in a subclass. After
// an earlier stop both pointers are empty and nothing happens.
html_interface::~html_interface() { stop(); }

void html_interface::start(const std::filesystem::path& document_root, node_guid,
                           std::string password, settings* registry,
                           std::shared_ptr<server_interface> server) {
  m_document_root = document_root;
  m_server = std::make_unique<http_server>(m_address, m_port, "Vorn Relaykeeper", "admin",
                                           std::move(password), m_document_root);
  // server is copied here, not moved, because m_api->init below still needs it. registry travels
  // as a plain pointer, which keeps nothing alive.
  add_resources(registry, server);
  m_api = std::make_unique<api_funcs>(m_server.get());
  m_api->init(registry, server);
  // Last, since a request can arrive as soon as the server runs and must find the pages and the
  // API in place.
  m_server->start();
}

void html_interface::stop() {
  // The server stops before the API is destroyed; in the other order a request still being
  // answered could reach an API that is gone.
  if (m_server) m_server->stop();
  if (m_api) {
    m_api->destroy();
    m_api.reset();
  }
  // The API was given a plain pointer to the server, so the server is freed after it.
  m_server.reset();
}

uint16_t html_interface::port() const { return m_server ? m_server->port() : 0; }

void html_interface::add_resources(settings* registry, std::shared_ptr<server_interface> server) {
  // The callback uses m_server without a check, so start must have created the server before this
  // runs. create_pages calls it directly and does not store it, which makes capturing this
  // sufficient.
  create_pages(
      [this](const std::string& path, std::shared_ptr<html_resource> page) {
        m_server->add_resource(path, std::move(page));  // a taken path keeps its first page
      },
      m_document_root, registry, std::move(server));
}

void html_interface::create_pages(const page_adder& add,
                                  const std::filesystem::path& document_root, settings* registry,
                                  std::shared_ptr<server_interface> server) {
  const auto text = [](const std::string& page) {
    return std::make_shared<simple_resource>(page);
  };

  add("/index.html", text(R_VORN_MAIN_HTML));
  add("/normal_ws.css", text(R_VORN_NORMAL_WS_CSS));
  add("/config_table_ws.css", text(R_VORN_CONFIG_TABLE_CSS));
  add("/title.htm", text(R_VORN_TITLE_HTML));
  // The placeholder is replaced by nothing, leaving the heading alone. replace_all_copy works on a
  // copy, so the shared constant keeps its placeholder.
  add("/info.htm", text(boost::replace_all_copy(R_VORN_INFO_HTML, "%1%", "")));
  add("/menu.htm", text(R_VORN_MENU_HTML_START + R_VORN_MENU_CONFIG_HTML + R_VORN_MENU_HTML_END));
  add("/vorn/about.htm", text(R_VORN_ABOUT_HTML));
  add("/vorn.png", text(R_VORN_LOGO));
  // Looked for directly in document_root and read at request time, so a replaced picture shows
  // without a restart; /vorn.png above is drawn by the program instead.
  add("/logo.png", std::make_shared<file_resource>((document_root / "logo.png").string()));
  add("/vorn/status.xml", std::make_shared<server_status_xml>(server));
  add("/vorn/status.xsl", std::make_shared<server_status_xslt>(server));
  add("/vorn/configuration.htm", std::make_shared<config_interface_resource>(registry, server));
  add("/vorn/save_configuration.htm", std::make_shared<config_save_resource>(registry));
  add("/vorn/clients.xml", std::make_shared<clients_xml>(server));
  add("/vorn/clients.xsl", std::make_shared<clients_xslt>(server));
  add("/vorn/clients_stats.xml", std::make_shared<clients_stats_xml>(server));
  add("/vorn/clients_stats.xsl", std::make_shared<clients_stats_xslt>());
  add("/vorn/client_disconnect.htm", std::make_shared<client_disc_resource>(server));
  add("/vorn/recovery_histogram.htm", std::make_shared<client_recovery_html>(server));
  add("/vorn/events_log.htm", std::make_shared<events_log_resource>());
  add("/vorn/clear_events_log.htm", std::make_shared<clear_events_log_resource>());
  add("/vorn/add_ts_client.htm", std::make_shared<add_ts_client_resource>(registry));
  add("/vorn/multicast_configuration.htm", std::make_shared<multicast_config_resource>(server));
  add("/vorn/set_multicast.htm", std::make_shared<set_multicast_resource>(registry));
  add("/vorn/remove_multicast.htm", std::make_shared<remove_multicast_resource>(registry));
}
