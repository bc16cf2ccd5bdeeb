/*
 * Builds HTTP/1.1 requests, looks up reply headers and supplies stub resources whose results a
 * test fixes at construction. A page hands each call to a stored function, after noting the
 * parameters under a mutex and raising an atomic counter. The API stub instead returns stored
 * values or throws, and keeps no record of its calls.
 */
#ifndef RELAYKEEPER_TESTS_SUPPORT_HANDLER_FIXTURE_H
#define RELAYKEEPER_TESTS_SUPPORT_HANDLER_FIXTURE_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "http/api_resource.h"
#include "http/html_get_params.h"
#include "http/html_resource.h"
#include "http/http_tools.h"
#include "http/reply.h"
#include "http/request.h"

namespace http_test {

const std::string kUser = "admin";
const std::string kPassword = "secret";
const std::string kRealm = "Vorn";

inline std::string credentials() { return http_tools::base64_encode(kUser + ":" + kPassword); }
inline header basic_auth() { return {"Authorization", "Basic " + credentials()}; }

inline request make_request(const std::string& uri, std::vector<header> headers = {},
                            const std::string& method = "GET") {
  request req;
  req.method = method;
  req.uri = uri;
  req.major_version = 1;
  req.minor_version = 1;
  req.headers = std::move(headers);
  return req;
}

// Compares names exactly, case included, and returns the first match when a name repeats. The
// pointer refers into rep, so it must not outlive the reply or a change to its headers; null means
// no such header.
inline const std::string* find(const reply& rep, const std::string& name) {
  for (const header& h : rep.headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// A page that runs a function and counts its calls; the parameters of the last call are
// kept as "name=value;" text. Tests may read both while the server thread calls the page.
class test_page : public html_resource {
 public:
  explicit test_page(std::function<bool(html_get_params&, std::string&)> body,
                     bool changes_state = false, bool accepts_post = false)
      : m_body(std::move(body)), m_changes_state(changes_state), m_accepts_post(accepts_post) {}

  static std::shared_ptr<test_page> text(const std::string& content, bool changes_state = false,
                                         bool accepts_post = false) {
    // The lambda holds its own copy of content, so the page can outlive the caller's string.
    return std::make_shared<test_page>(
        [content](html_get_params&, std::string& out) {
          out = content;
          return true;
        },
        changes_state, accepts_post);
  }

  bool operator()(html_get_params& params, std::string& content) override {
    std::string text;
    // Pairs a/1 and b/2, in that order, give "a=1;b=2;"; no parameters give an empty text.
    for (const auto& p : params.params()) text += p.first + "=" + p.second + ";";
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_seen = text;
    }
    // Raised after m_seen is stored, so a test that sees the new count finds this call's
    // parameters or a later call's.
    ++calls;
    // Runs outside the lock, so the function may call seen() without deadlock; simultaneous calls
    // can overlap in it.
    return m_body(params, content);
  }
  bool changes_state() const override { return m_changes_state; }
  bool accepts_post() const override { return m_accepts_post; }

  std::string seen() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_seen;
  }

  std::atomic<int> calls{0};

 private:
  mutable std::mutex m_mutex;
  std::string m_seen;
  std::function<bool(html_get_params&, std::string&)> m_body;
  bool m_changes_state;
  bool m_accepts_post;
};

class test_api : public api_resource {
 public:
  test_api(int status, std::string content, std::string type)
      : m_status(status), m_content(std::move(content)), m_type(std::move(type)) {}
  int operator()(html_get_params&, std::string& content, std::string& type) override {
    // A negative status selects the exception path, leaving content and type untouched.
    if (m_status < 0) throw std::runtime_error("api failed");
    content = m_content;
    type = m_type;
    return m_status;
  }

 private:
  int m_status;
  std::string m_content;
  std::string m_type;
};

}  // namespace http_test

#endif
