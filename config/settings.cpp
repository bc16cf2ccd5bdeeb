#include "config/settings.h"

#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "config/replace_file.h"

namespace xml = boost::property_tree::xml_parser;

bool settings::parse_file(const std::filesystem::path& file) {
  boost::property_tree::ptree document;
  xml::read_xml(file.string(), document, 0);
  walk(document, true);
  file_path = file;
  return true;
}

bool settings::dump_file() {
  boost::property_tree::ptree document;
  walk(document, false);

  std::ostringstream text;
  xml::write_xml(text, document, xml::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
  // The reader stops at a NUL byte, so a value holding one would leave a file that the next
  // start cannot read. Refuse it and keep the file that works.
  if (text.str().find('\0') != std::string::npos)
    throw xml::xml_parser_error("a value holds a NUL character", file_path.string(), 0);
  replace_file(file_path, text.str());
  return true;
}

void settings::walk(boost::property_tree::ptree& document, bool load) {
  tree = &document;
  loading = load;
  try {
    list_settings();
  } catch (...) {
    tree = nullptr;
    throw;
  }
  tree = nullptr;
}
