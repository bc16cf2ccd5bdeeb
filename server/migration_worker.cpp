#include "server/migration_worker.h"

#include <boost/asio/post.hpp>

migration_worker::migration_worker()
    : m_work(boost::asio::make_work_guard(m_io)), m_thread([this] { m_io.run(); }) {}

migration_worker::~migration_worker() { stop(); }

void migration_worker::post(std::function<void()> job) {
  boost::asio::post(m_io, std::move(job));
}

void migration_worker::stop() {
  m_work.reset();
  if (m_thread.joinable()) m_thread.join();
}
