#include "web/html_interface.h"

#include "core/LogWriter.h"

html_interface::html_interface(std::string port, std::string address)
    : m_port(std::move(port)), m_address(std::move(address)) {}

html_interface::~html_interface() { stop(); }

void html_interface::start(const std::filesystem::path& document_root, node_guid,
                           std::string, settings*, std::shared_ptr<server_interface>) {
  m_document_root = document_root;
  RK_LOG(3) << "html_interface::start - no administration pages in this build; " << m_address
            << ":" << m_port << " stays closed" << std::endl;
}

void html_interface::stop() {}
