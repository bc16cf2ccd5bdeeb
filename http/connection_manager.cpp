#include "http/connection_manager.h"

#include "http/connection.h"

void connection_manager::start(std::shared_ptr<connection> c) {
  m_connections.insert(c);
  c->start();
}

void connection_manager::stop(std::shared_ptr<connection> c) {
  m_connections.erase(c);
  c->stop();
}

void connection_manager::stop_all() {
  for (const auto& c : m_connections) c->stop();
  m_connections.clear();
}
