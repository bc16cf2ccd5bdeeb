#ifndef RELAYKEEPER_HTTP_MIME_TYPES_H
#define RELAYKEEPER_HTTP_MIME_TYPES_H

#include <string>

// The content type of a file extension (without its dot), compared with case; unknown
// extensions are "text/plain". A constant table: callable from any thread.
class mime_types {
 public:
  static std::string extension_to_type(const std::string& extension);
};

#endif
