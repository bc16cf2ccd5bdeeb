#ifndef RELAYKEEPER_HTTP_REQUEST_HANDLER_H
#define RELAYKEEPER_HTTP_REQUEST_HANDLER_H

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "http/api_resource.h"
#include "http/file_system_resource.h"
#include "http/html_resource.h"

struct reply;
struct request;

// Turns one complete request into a reply: checks the path, demands Basic credentials when
// a realm is set, and answers from the API table, the page table or a static file, in
// that order, by the exact decoded path. Pages that change state run only for same-origin
// requests.
//
// Owned by the http_server; everything runs on the HTTP server thread. The tables have no
// lock: add and remove resources only while that thread does not run.
class request_handler {
 public:
  // An empty realm asks for no credentials; with a realm and an empty password nobody
  // gets in. Static files come from doc_root/"html" (none without doc_root).
  request_handler(std::string realm, std::string user, std::string password,
                  const std::filesystem::path& doc_root);
  virtual ~request_handler() = default;

  request_handler(const request_handler&) = delete;
  request_handler& operator=(const request_handler&) = delete;

  // false, and nothing changed, when the path is taken already.
  bool add_resource(const std::string& path, std::shared_ptr<html_resource> page);
  bool add_api(const std::string& path, std::shared_ptr<api_resource> api);
  bool remove_api(const std::string& path);

  // What the credentials of a request came to.
  enum class login {
    let_in,       // it carried the credentials, or none are asked
    not_offered,  // none were sent (or the path was refused before they were looked at)
    wrong,        // an Authorization header that does not hold them: a guess
  };

  // Fills rep, which arrives with no headers and an empty body.
  login handle_request(const request& req, reply& rep);

  // The request sends credentials: checking them tells a guesser something.
  static bool offers_credentials(const request& req);

  // The request came from a page of this server: Sec-Fetch-Site says "same-origin", or,
  // without it, Origin (failing that, Referer) names "http://" and the Host it was sent to.
  static bool is_same_origin(const request& req);

 private:
  // Walks the headers as long as the request is not authorised, noting the Connection
  // header on the way.
  bool authorised(const request& req, bool& keep_alive) const;
  // Answers req for its decoded path: API, page or file, 500 when none of them took it.
  void dispatch(const request& req, const std::string& uri, const std::string& path,
                bool keep_alive, reply& rep);

  std::unique_ptr<file_system_resource> m_doc_root;
  std::map<std::string, std::shared_ptr<api_resource>> m_apis;
  std::map<std::string, std::shared_ptr<html_resource>> m_pages;
  std::string m_realm;
  std::string m_credentials;  // base64 of "user:password"; empty: nobody gets in
};

#endif
