#ifndef RELAYKEEPER_CONFIG_SETTINGS_H
#define RELAYKEEPER_CONFIG_SETTINGS_H

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include "config/setting.h"
#include "config/setting_list.h"
#include "config/subscriber_list.h"

// The settings registry and the configuration file.
//
// The registry keeps, for every record type T, one process-wide list of entries and three
// lists of change subscribers (setting_list<T>); the static operations below reach them from
// any thread. Readers always get copies. set and remove run their subscribers on the calling
// thread after the change is made and its lock released, so a subscriber sees the new state.
//
// parse_file and dump_file walk every section (list_settings, named by the derived class) in
// one direction or the other. A walk uses this object's fields, so two walks of one object
// must not run at once; the program loads once at start-up and saves only from the HTTP
// thread.
class settings {
 public:
  virtual ~settings() = default;

  settings(const settings&) = delete;
  settings& operator=(const settings&) = delete;

  // Loads every section of the file into the registry and remembers the file for dump_file.
  // A file that cannot be opened, read or parsed throws xml_parser_error before anything is
  // loaded. Sections that are missing or invalid are skipped silently. New files that an
  // interrupted save left beside the file are removed.
  bool parse_file(const std::filesystem::path& file);

  // Writes every section of the registry, in the fixed order, over the file last loaded
  // (see replace_file). On failure xml_parser_error (or the record's own error) reaches the
  // caller; the registry is never changed by a save.
  bool dump_file();

  // A copy of every entry of T, in registry order.
  template <class T>
  static std::vector<T> get_settings() {
    return setting_list<T>::instance().entries();
  }

  // The same copy; callers that walk a repeated section use this name.
  template <class T>
  static std::vector<T> get_settings_vector() {
    return get_settings<T>();
  }

  // A copy of the first entry of T, or nothing.
  template <class T>
  static boost::optional<T> get() {
    return setting_list<T>::instance().first();
  }

  // A copy of the first entry of T, or T's defaults when there is none.
  template <class T>
  static T give() {
    boost::optional<T> first = get<T>();
    return first ? std::move(*first) : T();
  }

  // Stores record in place of the entry of equal identity (which moves to the end of the
  // list) or appends it, then runs the update or add subscribers with record. Always true.
  template <class T>
  static bool set(const T& record) {
    setting_list<T>& list = setting_list<T>::instance();
    if (list.replace(record))
      list.updated().run(record);
    else
      list.added().run(record);
    return true;
  }

  // Takes out the entry of the same identity as record and runs the remove subscribers with
  // record; false, with nothing run, when there was none.
  template <class T>
  static bool remove(const T& record) {
    setting_list<T>& list = setting_list<T>::instance();
    if (!list.erase(record)) return false;
    list.removed().run(record);
    return true;
  }

  // The subscriber lists of T; a subscriber is added with push_back and never taken out.
  template <class T>
  static subscriber_list<T>& get_add_handlers() {
    return setting_list<T>::instance().added();
  }
  template <class T>
  static subscriber_list<T>& get_update_handlers() {
    return setting_list<T>::instance().updated();
  }
  template <class T>
  static subscriber_list<T>& get_remove_handlers() {
    return setting_list<T>::instance().removed();
  }

 protected:
  settings() = default;

  // Loads or saves the section name that holds at most one record of T. Always true.
  template <class T>
  bool register_setting(const std::string& name);

  // Loads or saves the section name that holds one element per entry of T. Always true.
  template <class T>
  bool register_settings(const std::string& name);

 private:
  // One register_setting or register_settings call per section, in the file's order.
  virtual void list_settings() = 0;

  void walk(boost::property_tree::ptree& document, bool load);

  bool loading = false;
  boost::property_tree::ptree* tree = nullptr;
  std::filesystem::path file_path;
};

template <class T>
bool settings::register_setting(const std::string& name) {
  if (loading) {
    // A missing section, or one that fails to read, leaves the registry as it was.
    try {
      const auto found = tree->find(name);
      if (found == tree->not_found()) return true;
      if (boost::optional<T> record = setting::from_xml<T>(found->second)) set(*record);
    } catch (const std::exception&) {
    }
  } else if (boost::optional<T> record = get<T>()) {
    boost::property_tree::ptree node;
    record->to_xml(name, node);
    tree->push_back(std::make_pair(name, std::move(node)));
  }
  return true;
}

template <class T>
bool settings::register_settings(const std::string& name) {
  if (loading) {
    // Elements are read in document order, so of several with one identity the last stays.
    // An error ends the section: that element and the ones after it are not loaded.
    try {
      const auto elements = tree->equal_range(name);
      for (auto it = elements.first; it != elements.second; ++it) {
        if (boost::optional<T> record = setting::from_xml<T>(it->second)) set(*record);
      }
    } catch (const std::exception&) {
    }
  } else {
    for (T& record : get_settings<T>()) {
      boost::property_tree::ptree node;
      record.to_xml(name, node);
      tree->push_back(std::make_pair(name, std::move(node)));
    }
  }
  return true;
}

#endif
