#ifndef RELAYKEEPER_TRANSPORT_POOL_RETRY_H
#define RELAYKEEPER_TRANSPORT_POOL_RETRY_H

#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

// A read that found its receive pool empty waits a second and then calls retry(error):
// buffers come back as handlers release them, and the read is issued again.
template <class Retry>
void retry_after_empty_pool(boost::asio::io_context& service, Retry retry) {
  auto timer = std::make_shared<boost::asio::steady_timer>(service, std::chrono::seconds(1));
  timer->async_wait([timer, retry](const boost::system::error_code& error) { retry(error); });
}

#endif
