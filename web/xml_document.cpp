#include "web/xml_document.h"

#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

std::string xml_document::write(const boost::property_tree::ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_xml(
      out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
  return out.str();
}

std::string xml_document::write_styled(const boost::property_tree::ptree& tree,
                                       const std::string& href) {
  // The writer knows no processing instructions: it writes an attribute-only element named
  // "?xml-stylesheet", whose "/>" then becomes "?>". It is the first element, so the first
  // "/>" of the text is its own.
  boost::property_tree::ptree document;
  boost::property_tree::ptree& instruction = document.add("?xml-stylesheet", "");
  instruction.put("<xmlattr>.type", "text/xsl");
  instruction.put("<xmlattr>.href", href);
  for (const auto& root : tree) document.push_back(root);
  std::string text = write(document);
  const std::size_t close = text.find("/>");
  if (close != std::string::npos) text.replace(close, 2, "?>");
  return text;
}
