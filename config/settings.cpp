#include "config/settings.h"

#include <ios>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "config/replace_file.h"
#include "config/scoped_pointer.h"

namespace xml = boost::property_tree::xml_parser;

namespace {

// The reader reports a file that opens but cannot be read (a folder, an I/O error) as the
// stream's own failure; the caller is promised the reader's error for every unloadable file.
void read_document(const std::filesystem::path& file, boost::property_tree::ptree& document) {
  try {
    xml::read_xml(file.string(), document, 0);
  } catch (const std::ios_base::failure&) {
    throw xml::xml_parser_error("read error", file.string(), 0);
  }
}

}  // namespace

bool settings::parse_file(const std::filesystem::path& file) {
  boost::property_tree::ptree document;
  read_document(file, document);
  walk(document, true);
  file_path = file;
  remove_unfinished_copies(file);
  return true;
}

bool settings::dump_file() {
  boost::property_tree::ptree document;
  walk(document, false);

  std::ostringstream text;
  xml::write_xml(text, document, xml::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
  // The reader stops at a NUL byte, so a value holding one would leave a file that the next
  // start cannot read. Refuse it and keep the file that works.
  const std::string contents = text.str();
  if (contents.find('\0') != std::string::npos)
    throw xml::xml_parser_error("a value holds a NUL character", file_path.string(), 0);
  replace_file(file_path, contents);
  return true;
}

void settings::walk(boost::property_tree::ptree& document, bool load) {
  scoped_pointer<boost::property_tree::ptree> walking(tree, &document);
  loading = load;
  list_settings();
}
