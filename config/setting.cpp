/*
 * Runs a record's list_params against an output node and finds the child elements those
 * registration calls read or fill.
 */
#include "config/setting.h"

#include "config/scoped_pointer.h"

void setting::to_xml(const std::string& name, boost::property_tree::ptree& node) {
  // A set output_tree with a null input_tree sends every registration call down its write branch.
  scoped_pointer<boost::property_tree::ptree> writing(output_tree, &node);
  invalid = false;
  list_params();
}

const boost::property_tree::ptree* setting::input_child(const std::string& key) const {
  const auto found = input_tree->find(key);
  if (found == input_tree->not_found()) return nullptr;
  return &found->second;
}

boost::property_tree::ptree& setting::output_child(const std::string& key) {
  const auto found = output_tree->find(key);
  // Reusing the child makes a key registered twice overwrite its text, not add a second element.
  if (found != output_tree->not_found()) return found->second;
  return output_tree->push_back(std::make_pair(key, boost::property_tree::ptree()))->second;
}
