#include "web/config_save_resource.h"

#include <algorithm>
#include <initializer_list>
#include <type_traits>

#include <boost/asio/ip/address_v4.hpp>

#include "config/authorization_setting.h"
#include "config/db_setting.h"
#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/logging_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/qos_setting.h"
#include "config/settings.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"
#include "core/LogWriter.h"
#include "http/html_get_params.h"
#include "http/http_tools.h"
#include "web/config_file_writer.h"
#include "web/local_interfaces.h"
#include "web/redirect_error_reply.h"
#include "web/redirect_reply.h"
#include "web/web_text.h"

namespace {

namespace fs = std::filesystem;
using notes = std::vector<std::string>;
using checker = config_save_resource::checker;

const char kPage[] = "/vorn/configuration.htm";
const char kPortSeparators[] = ",/. ;:\t\\";

const char kNotPlainText[] = "holds characters that the configuration file cannot hold";
const char kSigned[] = "must be written without a sign";
const char kNoPort[] = "must be a port from 1 to 65535";
const char kNoPorts[] = "must hold ports from 1 to 65535 only";
const char kNoPublicPort[] = "must hold at least one port";
const char kNoAddress[] = "must be empty (any address) or an IPv4 address such as 192.168.1.10";
const char kNoThread[] = "must be at least 1";

bool has_sign(const std::string& text) {
  return !text.empty() && (text[0] == '+' || text[0] == '-');
}

bool is_port_zero(const std::string& piece) {
  uint16_t port = 1;
  return http_tools::parse_decimal(piece, port) && port == 0;
}

// Empty for any address, else dotted IPv4 text, which is what the sockets can bind.
bool is_local_address(const std::string& text) {
  boost::system::error_code error;
  boost::asio::ip::make_address_v4(text, error);
  return text.empty() || !error;
}

bool is_any_address(const std::string& text) { return text.empty() || text == "0.0.0.0"; }

// Why an address the machine does not have is refused, with the ones it has.
std::string not_own_address() {
  std::vector<std::string> own;
  std::string listed;
  if (listAdapters(own)) {
    for (const std::string& address : own) listed += (listed.empty() ? "" : ", ") + address;
  }
  return "must be empty (any address) or an address of this machine (" +
         (listed.empty() ? std::string("none could be listed") : listed) + ")";
}

// The pieces of a port list, empty ones dropped.
std::vector<std::string> pieces(const std::string& text, const char* separators) {
  std::vector<std::string> result;
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find_first_of(separators, begin), text.size());
    if (end > begin) result.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return result;
}

// What one request submitted for one section: the parameters called prefix + "." + key,
// converted to the field's type, without the values refused, each of which is noted.
class section_form {
 public:
  section_form(const html_get_params& params, std::string prefix, notes& refused)
      : m_params(params),
        m_prefix(std::move(prefix)),
        m_texts(params.cat<std::string>(m_prefix)),
        m_refused(refused) {}

  // The submitted keys whose values convert to V and pass V's checks.
  template <class V>
  std::map<std::string, V> values(std::initializer_list<const char*> keys) const {
    const std::map<std::string, V> converted = m_params.cat<V>(m_prefix);
    std::map<std::string, V> kept;
    for (const char* key : keys) {
      const auto text = m_texts.find(key);
      if (text == m_texts.end()) continue;
      if (const char* why = refusal<V>(text->second)) {
        refuse(key, why);
      } else if (const auto value = converted.find(key); value != converted.end()) {
        kept.insert(*value);
      } else {
        RK_LOG(3) << "config_save_resource - ignored " << m_prefix << "." << key
                  << ": not a value of its type" << std::endl;
      }
    }
    return kept;
  }

  // The submitted port lists, as text. A list with a signed piece or port 0 is refused, and
  // so is an empty list when at_least_one: the server would not hear on any port.
  std::map<std::string, std::string> port_lists(std::initializer_list<const char*> keys,
                                                bool at_least_one) const {
    std::map<std::string, std::string> kept;
    for (const char* key : keys) {
      const auto text = m_texts.find(key);
      if (text == m_texts.end()) continue;
      const std::vector<std::string> all = pieces(text->second, kPortSeparators);
      if (std::any_of(all.begin(), all.end(), has_sign))
        refuse(key, kSigned);
      else if (std::any_of(all.begin(), all.end(), is_port_zero))
        refuse(key, kNoPorts);
      else if (all.empty() && at_least_one)
        refuse(key, kNoPublicPort);
      else
        kept.insert(*text);
    }
    return kept;
  }

  // Takes the values that fail ok out of values.
  template <class V, class Check>
  void only(std::map<std::string, V>& values, Check ok, const std::string& why) const {
    for (auto it = values.begin(); it != values.end();) {
      if (!ok(it->second)) {
        refuse(it->first, why);
        it = values.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Takes the values below least out of values.
  template <class V>
  void at_least(std::map<std::string, V>& values, V least, const char* why) const {
    only(
        values, [least](const V& value) { return !(value < least); }, why);
  }

 private:
  // Why text cannot be taken for a field of type V, or null. A failed conversion is no
  // refusal: such values are ignored without a word.
  template <class V>
  static const char* refusal(const std::string& text) {
    if constexpr (std::is_unsigned<V>::value) {
      return has_sign(text) ? kSigned : nullptr;
    } else if constexpr (std::is_arithmetic<V>::value) {
      return nullptr;
    } else {
      return web_text::is_clean(text) ? nullptr : kNotPlainText;
    }
  }

  void refuse(const std::string& key, const std::string& why) const {
    m_refused.push_back(m_prefix + "." + key + " " + why + "; the value was ignored.");
  }

  const html_get_params& m_params;
  const std::string m_prefix;
  const std::map<std::string, std::string> m_texts;
  notes& m_refused;
};

template <class T>
void store_if(const checker& check, const T& record) {
  if (check.changed) settings::set(record);
}

void save_id(const html_get_params& params, notes& refused) {
  const section_form form(params, "id", refused);
  id_setting record = settings::give<id_setting>();
  store_if(checker()(form.values<node_guid>({"id"}), "id", record.id), record);
}

void save_db(const html_get_params& params, notes& refused) {
  const section_form form(params, "db", refused);
  db_setting record = settings::give<db_setting>();
  store_if(checker()(form.values<std::string>({"data"}), "data", record.db_string), record);
}

void save_logging(const html_get_params& params, notes& refused) {
  const section_form form(params, "log", refused);
  logging_setting record = settings::give<logging_setting>();
  store_if(checker()(form.values<int32_t>({"level"}), "level",
                     record.level)(form.values<fs::path>({"file"}), "file", record.file),
           record);
}

void save_vod(const html_get_params& params, notes& refused) {
  const section_form form(params, "vod", refused);
  vod_setting record = settings::give<vod_setting>();
  store_if(checker()(form.values<int32_t>({"allow"}), "allow",
                     record.allow)(form.values<fs::path>({"path"}), "path", record.path),
           record);
}

void save_limits(const html_get_params& params, notes& refused) {
  const section_form form(params, "limits", refused);
  limits_setting record = settings::give<limits_setting>();
  const auto values = form.values<uint32_t>({"clients", "sources", "vodbitrate"});
  store_if(checker()(values, "clients", record.clients)(values, "sources", record.sources)(
               values, "vodbitrate", record.vodbitrate),
           record);
}

void save_threads(const html_get_params& params, notes& refused) {
  const section_form form(params, "threads", refused);
  threads_setting record = settings::give<threads_setting>();
  auto values = form.values<int32_t>({"io", "server", "vod"});
  form.at_least(values, 1, kNoThread);
  store_if(checker()(values, "io", record.io)(values, "server", record.server)(values, "vod",
                                                                               record.vod),
           record);
}

// The ports first, then the address. Values that would leave the server deaf are refused:
// port 0, an address it cannot bind, and for the public interface no port at all. An
// address of another machine is well-formed but binds nothing: the next start would open
// no public port and exit, taking these pages with it. The stored address is kept as it is
// when sent back unchanged, so that an interface that is down does not refuse every save.
template <class T>
void save_interface(const html_get_params& params, const char* prefix, bool needs_a_port,
                    const config_save_resource::address_check& is_own, notes& refused) {
  const section_form form(params, prefix, refused);
  T record = settings::give<T>();
  auto addresses = form.values<std::string>({"local_ip"});
  form.only(addresses, is_local_address, kNoAddress);
  const auto own_or_kept = [&](const std::string& address) {
    return is_any_address(address) || address == record.local_ip || is_own(address);
  };
  if (!std::all_of(addresses.begin(), addresses.end(),
                   [&](const auto& value) { return own_or_kept(value.second); }))
    form.only(addresses, own_or_kept, not_own_address());
  store_if(checker()(form.port_lists({"ports"}, needs_a_port), "ports", kPortSeparators,
                     record.ports)(addresses, "local_ip", record.local_ip),
           record);
}

// An empty password leaves the stored one: the form never shows it, so it always sends
// the field empty unless the operator typed a new one.
void save_webserver(const html_get_params& params, notes& refused) {
  const section_form form(params, "ws", refused);
  webserver_setting record = settings::give<webserver_setting>();
  auto ports = form.values<uint16_t>({"port"});
  form.at_least(ports, uint16_t(1), kNoPort);
  auto passwords = form.values<std::string>({"pass"});
  if (const auto pass = passwords.find("pass"); pass != passwords.end() && pass->second.empty())
    passwords.erase(pass);
  store_if(checker()(ports, "port", record.port)(passwords, "pass", record.pass), record);
}

void save_auth(const html_get_params& params, notes& refused) {
  const section_form form(params, "auth", refused);
  authorization_setting record = settings::give<authorization_setting>();
  const auto texts = form.values<std::string>({"dll", "init"});
  store_if(checker()(texts, "dll", record.dll)(texts, "init", record.init_string), record);
}

void save_qos(const html_get_params& params, notes& refused) {
  const section_form form(params, "qos", refused);
  qos_setting record = settings::give<qos_setting>();
  store_if(checker()(form.values<int32_t>({"max_latency"}), "max_latency", record.latency),
           record);
}

}  // namespace

config_save_resource::checker& config_save_resource::checker::operator()(
    const std::map<std::string, std::string>& values, const std::string& key,
    const char* separators, std::vector<uint16_t>& ports) {
  const auto found = values.find(key);
  if (found == values.end()) return *this;
  std::vector<uint16_t> submitted;
  for (const std::string& piece : pieces(found->second, separators)) {
    uint16_t port = 0;
    if (!http_tools::parse_decimal(piece, port)) return *this;
    submitted.push_back(port);
  }
  std::sort(submitted.begin(), submitted.end());
  if (submitted.size() == ports.size()) std::sort(ports.begin(), ports.end());
  if (submitted != ports) {
    ports = std::move(submitted);
    changed = true;
  }
  return *this;
}

bool config_save_resource::operator()(html_get_params& params, std::string& content) {
  notes problems;
  save_id(params, problems);
  save_db(params, problems);
  save_logging(params, problems);
  save_vod(params, problems);
  save_limits(params, problems);
  save_threads(params, problems);
  save_interface<public_interface_setting>(params, "public", true, m_is_own, problems);
  save_interface<private_interface_setting>(params, "private", false, m_is_own, problems);
  save_webserver(params, problems);
  save_auth(params, problems);
  save_qos(params, problems);
  // The stored records stay in the registry even when the file cannot take them.
  if (!config_file_writer::save(m_registry, "config_save_resource"))
    problems.push_back(config_file_writer::kNotSaved);

  if (problems.empty()) {
    content = redirect_reply(kPage, 0, "").text();
    return true;
  }
  std::string message;
  for (const std::string& problem : problems) message += (message.empty() ? "" : " ") + problem;
  content = redirect_error_reply(kPage, message).text();
  return true;
}
