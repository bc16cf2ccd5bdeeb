#ifndef RELAYKEEPER_WEB_CONFIG_SAVE_RESOURCE_H
#define RELAYKEEPER_WEB_CONFIG_SAVE_RESOURCE_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/html_resource.h"
#include "web/local_interfaces.h"

class settings;

// "/vorn/save_configuration.htm": the configuration form's target. Compares the submitted
// keys section by section with the current records, stores each section in which something
// changed (which runs the server's change subscribers at once), rewrites the configuration
// file and sends the browser back to the form.
//
// Values that do not convert to their key's type are ignored, as are keys of no row. Values
// that would break the file or the server (characters XML cannot hold, port 0, a local
// address that is not one or not this machine's, no public port, fewer than one thread, a sign on an unsigned
// number) are ignored too, and the form then shows why; so does a configuration file that
// could not be written. The other keys of the
// request are applied either way. Taken by POST (the form's way, so that the password stays
// out of URLs) or as a query, from the site's own pages only.
//
// Owner: the HTTP server's page map. Threads: the HTTP server thread, the only one that
// stores these records or writes the file; I/O threads read LIMITS and VOD meanwhile, which
// the registry's per-type locks keep apart.
class config_save_resource : public html_resource {
 public:
  // Compares submitted values with the fields of one record; one checker per section, its
  // calls chained. A call assigns the field and sets changed when the key was submitted with
  // a value that differs from the field.
  class checker {
   public:
    // Texts and paths compare character by character, ids byte by byte, numbers by value.
    template <class V>
    checker& operator()(const std::map<std::string, V>& values, const std::string& key,
                        V& field) {
      const auto found = values.find(key);
      if (found != values.end() && !same(found->second, field)) {
        field = found->second;
        changed = true;
      }
      return *this;
    }

    // A port list: the value is cut at any of separators, empty pieces dropped. A piece that
    // is not a number from 0 to 65535 leaves ports alone. Otherwise ports ends up sorted
    // ascending (duplicates kept), and takes the new list when the two differ.
    checker& operator()(const std::map<std::string, std::string>& values, const std::string& key,
                        const char* separators, std::vector<uint16_t>& ports);

    bool changed = false;

   private:
    template <class V>
    static bool same(const V& a, const V& b) {
      return a == b;
    }
    // By text: "a//b" and "a/b" are one folder to the file system, not to the operator.
    static bool same(const std::filesystem::path& a, const std::filesystem::path& b) {
      return a.native() == b.native();
    }
  };

  // Whether the machine has a dotted IPv4 address (a socket can be bound to it).
  using address_check = std::function<bool(const std::string&)>;

  explicit config_save_resource(settings* registry, address_check is_own = is_host_address)
      : m_registry(registry), m_is_own(std::move(is_own)) {}

  bool operator()(html_get_params& params, std::string& content) override;
  bool changes_state() const override { return true; }
  bool accepts_post() const override { return true; }

 private:
  settings* m_registry;
  const address_check m_is_own;
};

#endif
