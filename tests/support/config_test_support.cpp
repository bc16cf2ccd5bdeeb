/*
 * Supports configuration tests by emptying the shared settings registry, listing an XML document's
 * top-level names and loading configuration text through a real file.
 */
#include "support/config_test_support.h"

#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "config/authorization_setting.h"
#include "config/cloud_setting.h"
#include "config/cluster_setting.h"
#include "config/db_setting.h"
#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/localts_client_setting.h"
#include "config/localts_source_setting.h"
#include "config/logging_setting.h"
#include "config/multicast_channel_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/pull_source_setting.h"
#include "config/push_source_setting.h"
#include "config/qos_setting.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"

namespace config_test {
namespace {

template <class T>
void clear_list() {
  // Entries go one by one through settings::remove, so a type with no entries is left as it is.
  for (const T& entry : settings::get_settings<T>()) settings::remove(entry);
}

}  // namespace

// The list is kept by hand: a record type without a line here would carry its entries from one
// test into the next.
void clear_registry() {
  clear_list<id_setting>();
  clear_list<logging_setting>();
  clear_list<limits_setting>();
  clear_list<threads_setting>();
  clear_list<authorization_setting>();
  clear_list<public_interface_setting>();
  clear_list<private_interface_setting>();
  clear_list<db_setting>();
  clear_list<vod_setting>();
  clear_list<qos_setting>();
  clear_list<webserver_setting>();
  clear_list<cluster_setting>();
  clear_list<cloud_setting>();
  clear_list<pull_source_setting>();
  clear_list<push_source_setting>();
  clear_list<multicast_channel_setting>();
  clear_list<localts_source_setting>();
  clear_list<localts_client_setting>();
}

std::vector<std::string> top_level_names(const std::string& document) {
  std::istringstream in(document);
  boost::property_tree::ptree tree;
  // Flags 0 keep XML comments, so a top-level one adds an xmlcomment name to the result; malformed
  // text throws xml_parser_error.
  boost::property_tree::read_xml(in, tree, 0);
  std::vector<std::string> names;
  // Repeated elements give their name once per occurrence, so callers can check counts as well as
  // order.
  for (const auto& child : tree) names.push_back(child.first);
  return names;
}

// The text has to be on disk first, since parse_file takes a path; saved_text later reads that
// same file.
void config_file_test::load(const std::string& text) {
  write_text(config_file(), text);
  registry.parse_file(config_file());
}

}  // namespace config_test
