#ifndef RELAYKEEPER_CONFIG_SETTING_H
#define RELAYKEEPER_CONFIG_SETTING_H

#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include "config/param_translator.h"
#include "config/scoped_pointer.h"

// One section of the configuration file, held as a typed record. A record type names its
// parameters once, in list_params(); the same sequence of registration calls reads the record
// from a section node (from_xml) and writes it into one (to_xml), so the two directions can
// never disagree on a key, its type or its default.
//
// The tree pointers are set only for the length of one from_xml or to_xml call, so a record
// must not be read or written by two threads at once; the registry works on copies.
class setting {
 public:
  virtual ~setting() = default;

  // Writes every parameter into node; the caller places node under the section's name.
  // An error while producing a value's text (ptree_bad_data) reaches the caller.
  void to_xml(const std::string& name, boost::property_tree::ptree& node);

  // A record of type T read from a section node, or nothing when a required parameter is
  // missing or unreadable. Optional parameters that are missing or unreadable take their
  // registered defaults. Reading never throws for bad text.
  template <class T>
  static boost::optional<T> from_xml(const boost::property_tree::ptree& node);

 protected:
  setting() = default;
  setting(const setting&) = default;
  setting& operator=(const setting&) = default;

  // Keeps a default such as 100 from taking part in deducing T from the member.
  template <class T>
  struct non_deduced {
    using type = T;
  };

  // An optional parameter in the child element key.
  template <class T>
  void register_param(std::string key, T& value, typename non_deduced<T>::type default_value);

  // A required parameter in the child element key.
  template <class T>
  void register_param(std::string key, T& value);

  // A required value held as the section element's own text.
  template <class T>
  void register_value(T& value);

  // A repeated parameter: one child element key per value, in order.
  template <class T>
  void register_params(std::string key, std::vector<T>& values);

 private:
  virtual void list_params() = 0;

  template <class T>
  static boost::optional<T> read(const boost::property_tree::ptree& element) {
    // "&#0;" reads as a NUL character, which no save can write back: text holding one is
    // unreadable, as is any other bad text, so that what was read can always be saved.
    if (element.data().find('\0') != std::string::npos) return boost::none;
    return element.get_value_optional<T>(param_translator<T>::make());
  }

  template <class T>
  static void write(boost::property_tree::ptree& element, const T& value) {
    element.put_value(value, param_translator<T>::make());
  }

  // The first child of the input node named key, in document order; null when there is none.
  const boost::property_tree::ptree* input_child(const std::string& key) const;

  // The child of the output node named key, appended when there is none yet.
  boost::property_tree::ptree& output_child(const std::string& key);

  template <class T>
  boost::optional<T> read_child(const std::string& key) const {
    const boost::property_tree::ptree* child = input_child(key);
    if (child == nullptr) return boost::none;
    return read<T>(*child);
  }

  boost::property_tree::ptree* output_tree = nullptr;
  const boost::property_tree::ptree* input_tree = nullptr;
  bool invalid = false;
};

template <class T>
boost::optional<T> setting::from_xml(const boost::property_tree::ptree& node) {
  T record;
  setting& base = record;
  {
    scoped_pointer<const boost::property_tree::ptree> reading(base.input_tree, &node);
    base.invalid = false;
    base.list_params();
  }
  if (base.invalid) return boost::none;
  return record;
}

template <class T>
void setting::register_param(std::string key, T& value,
                             typename non_deduced<T>::type default_value) {
  if (input_tree != nullptr) {
    boost::optional<T> read_value = read_child<T>(key);
    value = read_value ? std::move(*read_value) : std::move(default_value);
  } else if (output_tree != nullptr) {
    write(output_child(key), value);
  }
}

template <class T>
void setting::register_param(std::string key, T& value) {
  if (input_tree != nullptr) {
    boost::optional<T> read_value = read_child<T>(key);
    if (read_value)
      value = std::move(*read_value);
    else
      invalid = true;
  } else if (output_tree != nullptr) {
    write(output_child(key), value);
  }
}

template <class T>
void setting::register_value(T& value) {
  if (input_tree != nullptr) {
    boost::optional<T> read_value = read<T>(*input_tree);
    if (read_value)
      value = std::move(*read_value);
    else
      invalid = true;
  } else if (output_tree != nullptr) {
    write(*output_tree, value);
  }
}

template <class T>
void setting::register_params(std::string key, std::vector<T>& values) {
  if (input_tree != nullptr) {
    // Clearing first keeps the values of a default-constructed record out of what was read.
    values.clear();
    const auto children = input_tree->equal_range(key);
    for (auto it = children.first; it != children.second; ++it) {
      boost::optional<T> read_value = read<T>(it->second);
      if (!read_value) {
        invalid = true;
        return;
      }
      values.push_back(std::move(*read_value));
    }
  } else if (output_tree != nullptr) {
    for (const T& value : values) {
      boost::property_tree::ptree element;
      write(element, value);
      output_tree->push_back(std::make_pair(key, std::move(element)));
    }
  }
}

#endif
