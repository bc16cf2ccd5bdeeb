/*
 * Looks an extension up by linear search in a small constant table, with plain text as the
 * fallback.
 */
#include "http/mime_types.h"

namespace {

struct mapping {
  const char* extension;
  const char* mime_type;
};

const mapping kMappings[] = {{"gif", "image/gif"},  {"htm", "text/html"}, {"html", "text/html"},
                             {"jpg", "image/jpeg"}, {"png", "image/png"}, {"csv", "text/csv"},
                             {"xml", "text/xml"},   {"xsl", "text/xml"},  {"css", "text/css"},
                             {nullptr, nullptr}};

}  // namespace

std::string mime_types::extension_to_type(const std::string& extension) {
  // The row of null pointers ends the loop, so new mappings must go before it.
  for (const mapping* m = kMappings; m->extension; ++m) {
    if (extension == m->extension) return m->mime_type;
  }
  return "text/plain";
}
