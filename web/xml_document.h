#ifndef RELAYKEEPER_WEB_XML_DOCUMENT_H
#define RELAYKEEPER_WEB_XML_DOCUMENT_H

#include <string>

#include <boost/property_tree/ptree.hpp>

// Writes the trees of the status document and the status API. Pure; callable from any
// thread.
class xml_document {
 public:
  // The tree as XML: the declaration naming "utf-8" and a line break, then the elements
  // without indentation. The caller puts only cleaned text (web_text::clean) in the tree.
  static std::string write(const boost::property_tree::ptree& tree);

  // As write, with the processing instruction that names the XSL style sheet href ahead of
  // the tree's single root.
  static std::string write_styled(const boost::property_tree::ptree& tree,
                                  const std::string& href);
};

#endif
