/*
 * Takes a request through a fixed order of gates: the raw path, the credentials, the decoding,
 * then dispatch(), which checks method, form and origin before it asks a resource for content. A
 * gate that refuses puts a stock reply in rep and ends the work, so the later steps can rely on
 * the earlier ones. The tables and the credentials are only read while a request is handled. An
 * exception thrown during dispatch() ends in a 500 reply.
 */
#include "http/request_handler.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "core/LogWriter.h"
#include "http/html_get_params.h"
#include "http/http_tools.h"
#include "http/mime_types.h"
#include "http/reply.h"
#include "http/request.h"

namespace {

// Bytes set aside in the body before a resource fills it, to spare reallocations while a page
// grows; a longer body still fits.
constexpr std::size_t kContentReserve = 16384;

// The extension of the last segment before any query, for the content type.
std::string extension_of(const std::string& uri) {
  const std::size_t query = uri.find('?');
  if (query == std::string::npos) {
    const std::size_t dot = uri.rfind('.');
    const std::size_t slash = uri.rfind('/');
    // A dot before the last slash belongs to a folder: "/v1.2/list" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return uri.substr(dot + 1);
  }
  const std::size_t dot = uri.rfind('.', query);
  if (dot == std::string::npos) return "";
  // The search ran backwards from the question mark, so dots in query values do not count:
  // "/x.js?v=1.2" has query 5 and dot 2, which gives two characters from 3 on, "js".
  return uri.substr(dot + 1, query - dot - 1);
}

// Parameters after the semicolon, such as a charset, are ignored, and so are case and blanks
// around the media type. A request without Content-Type is no form.
bool is_form(const request& req) {
  const std::string* type = req.find_header("Content-Type");
  if (!type) return false;
  const std::string media = type->substr(0, type->find(';'));
  return boost::algorithm::iequals(boost::algorithm::trim_copy(media),
                                   "application/x-www-form-urlencoded");
}

// The WWW-Authenticate header is what makes a browser ask for a login; with the 401 page alone it
// would just show the page.
reply unauthorised(const std::string& realm, bool keep_alive) {
  reply rep = reply::stock_reply(reply::unauthorized, keep_alive);
  rep.headers.push_back({"WWW-Authenticate", "Basic realm=\"" + realm + "\""});
  return rep;
}

}  // namespace

request_handler::request_handler(std::string realm, std::string user, std::string password,
                                 const std::filesystem::path& doc_root)
    : m_realm(std::move(realm)) {
  if (!password.empty()) {
    // Built once in the form a client sends, so authorised() compares base64 with base64 and
    // decodes nothing: user "a" with password "b" gives "YTpi".
    m_credentials = http_tools::base64_encode(user + ":" + password);
  } else if (!m_realm.empty()) {
    RK_LOG(3) << "request_handler::request_handler - no password is set; every login is refused"
              << std::endl;
  }
  if (!doc_root.empty()) {
    auto reader = std::make_unique<file_system_resource>(doc_root);
    // An unusable root leaves m_doc_root null, and dispatch() then answers 500 for a path found in
    // neither table.
    if (reader->has_valid_root()) m_doc_root = std::move(reader);
  }
}

bool request_handler::add_resource(const std::string& path, std::shared_ptr<html_resource> page) {
  // emplace leaves an existing entry in place, and its flag tells whether the path was free.
  return m_pages.emplace(path, std::move(page)).second;
}

bool request_handler::add_api(const std::string& path, std::shared_ptr<api_resource> api) {
  return m_apis.emplace(path, std::move(api)).second;
}

bool request_handler::remove_api(const std::string& path) { return m_apis.erase(path) > 0; }

bool request_handler::authorised(const request& req, bool& keep_alive) const {
  if (m_realm.empty()) return true;
  for (const header& h : req.headers) {
    if (h.name == "Connection") {
      keep_alive = boost::algorithm::iequals(h.value, "Keep-Alive");
    } else if (h.name == "Authorization" && !m_credentials.empty()) {
      // Any space-separated word may be the credentials: the scheme word is not needed.
      std::size_t begin = 0;
      while (begin < h.value.size()) {
        std::size_t end = h.value.find(' ', begin);
        if (end == std::string::npos) end = h.value.size();
        // For "Basic YTpi" the first round tests "Basic" and the second, from position 6, "YTpi".
        // Two spaces in a row give an empty word, which is skipped.
        if (end > begin && http_tools::equal_in_constant_time(h.value.substr(begin, end - begin),
                                                              m_credentials)) {
          return true;
        }
        begin = end + 1;
      }
    }
  }
  return false;
}

bool request_handler::is_same_origin(const request& req) {
  // When this header is present it decides alone: "same-site" or "cross-site" is refused without a
  // look at Origin or Referer.
  if (const std::string* site = req.find_header("Sec-Fetch-Site")) return *site == "same-origin";
  const std::string* host = req.find_header("Host");
  if (!host || host->empty()) return false;
  const std::string origin = "http://" + *host;
  if (const std::string* sent = req.find_header("Origin")) return *sent == origin;
  const std::string* referer = req.find_header("Referer");
  if (!referer || referer->compare(0, origin.size(), origin) != 0) return false;
  if (referer->size() == origin.size()) return true;
  const char next = (*referer)[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool request_handler::offers_credentials(const request& req) {
  // Spelt as authorised() reads it: a header it does not read is no guess.
  return std::any_of(req.headers.begin(), req.headers.end(),
                     [](const header& h) { return h.name == "Authorization"; });
}

request_handler::login request_handler::handle_request(const request& req, reply& rep) {
  std::string uri = req.uri;
  const std::size_t query = uri.find('?');
  const std::string raw_path = uri.substr(0, query);
  // Only the path is checked for "..": query values may carry relative folders.
  if (raw_path.empty() || raw_path[0] != '/' || raw_path.find("..") != std::string::npos) {
    rep = reply::stock_reply(reply::bad_request, false);
    return login::not_offered;
  }
  // "/" becomes "/index.html" for the tables, the file reader and the content type alike. With a
  // query the URI stays as it is, because the name would land behind the query.
  if (uri.back() == '/' && query == std::string::npos) uri += "index.html";

  bool keep_alive = false;
  // Credentials come before decoding and dispatch, so a refused request reaches no resource and
  // learns nothing about which paths exist.
  if (!authorised(req, keep_alive)) {
    rep = unauthorised(m_realm, keep_alive);
    return offers_credentials(req) ? login::wrong : login::not_offered;
  }

  std::string whole;  // decoded only to refuse a malformed escape anywhere in the URI
  std::string path;
  // The path is cut at the raw question mark and decoded afterwards, so an escaped %3F stays part
  // of the path. A decoded NUL is refused because C file functions would end the name there.
  if (!html_get_params::url_decode(uri, whole) ||
      !html_get_params::url_decode(uri.substr(0, uri.find('?')), path) ||
      path.find('\0') != std::string::npos) {
    rep = reply::stock_reply(reply::bad_request, keep_alive);
    // The result speaks of the credentials, not of the reply: the login passed, although the
    // answer is a 400.
    return login::let_in;
  }

  try {
    dispatch(req, uri, path, keep_alive, rep);
  } catch (const std::exception& e) {
    RK_LOG(4) << "request_handler::handle_request - exception on " << http_tools::escape(path)
              << "; " << e.what() << std::endl;
    // Assigning a whole stock reply also drops the headers and any part of the body that
    // dispatch() had already filled in.
    rep = reply::stock_reply(reply::internal_server_error, keep_alive);
  } catch (...) {
    // Catches what is not derived from std::exception; it would otherwise escape into the server
    // thread.
    RK_LOG(4) << "request_handler::handle_request - exception on " << http_tools::escape(path)
              << std::endl;
    rep = reply::stock_reply(reply::internal_server_error, keep_alive);
  }
  return login::let_in;
}

void request_handler::dispatch(const request& req, const std::string& uri,
                               const std::string& path, bool keep_alive, reply& rep) {
  const auto api = m_apis.find(path);
  const auto page = m_pages.find(path);
  const bool is_api = api != m_apis.end();
  const bool is_page = !is_api && page != m_pages.end();
  // A path in neither table leaves both flags false, so a POST to a static file gets 501 and a GET
  // of one needs no origin check.
  const bool changes_state =
      is_api ? api->second->changes_state() : is_page && page->second->changes_state();
  const bool accepts_post =
      is_api ? api->second->accepts_post() : is_page && page->second->accepts_post();

  html_get_params params(uri);
  const bool post = req.method == "POST";
  if (post) {
    if (!accepts_post) {
      rep = reply::stock_reply(reply::not_implemented, keep_alive);
      return;
    }
    if (!is_form(req)) {
      rep = reply::stock_reply(reply::bad_request, keep_alive);
      return;
    }
    // The query's parameters are in params already; the form's fields join them, so a resource
    // finds both in one object.
    params.add_form(req.content);
  }
  // A browser adds Basic credentials to cross-site requests by itself, so a valid login does not
  // show that the request came from a page of this server. That is why a POST is checked, and a
  // GET too when its resource changes state.
  if ((changes_state || post) && !is_same_origin(req)) {
    RK_LOG(3) << "request_handler::handle_request - cross-site request refused: "
              << http_tools::escape(path) << std::endl;
    rep = reply::stock_reply(reply::forbidden, keep_alive);
    return;
  }

  rep.content.reserve(kContentReserve);
  // The order matters: Content-Length at index 0 and Content-Type at index 1 are filled in below
  // by position.
  rep.headers = {{"Content-Length", ""},
                 {"Content-Type", ""},
                 {"Server", "Vorn Internal Web Server"},
                 {"Connection", "Keep-Alive"},
                 {"Cache-Control", "no-store"}};
  rep.keep_alive = keep_alive;
  if (is_api) {
    // The API writes its own content type into the second header and returns the status as a
    // number. The enum has int as its fixed underlying type, so holding an unlisted number is well
    // defined.
    rep.status = static_cast<reply::status_type>(
        (*api->second)(params, rep.content, rep.headers[1].value));
  } else {
    bool done = false;
    if (is_page) {
      done = (*page->second)(params, rep.content);
    } else if (m_doc_root) {  // set only for a root that was there; read_file checks again
      int size = 0;
      done = m_doc_root->read_file(path, rep.content, size);
    }
    if (!done) {
      // Replaces the prepared headers and whatever the page or file reader had written to the body
      // before it failed.
      rep = reply::stock_reply(reply::internal_server_error, keep_alive);
      return;
    }
    rep.status = reply::ok;
    // uri still carries an appended "index.html", so "/" gets the type of an html file.
    rep.headers[1].value = mime_types::extension_to_type(extension_of(uri));
  }
  // Set last, since the length is known only when the body is complete; it counts bytes, not
  // characters.
  rep.headers[0].value = std::to_string(rep.content.size());
}
