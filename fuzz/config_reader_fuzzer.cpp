// The configuration file: the input is read as relaykeeper-config.xml, what was read is saved
// over it, and the saved file must read back to the same records. The records are compared
// through their own writer: a second save must give the first one's text byte for byte.

#include <cstdint>
#include <cstdio>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "support/config_test_support.h"
#include "fuzz_input.h"

namespace {

std::filesystem::path config_file() { return fuzz_folder().file("relaykeeper-config.xml"); }

// What the registry holds, saved and read back as text.
std::string saved(server_settings& registry) {
  registry.dump_file();
  return read_text(config_file());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  config_test::clear_registry();
  write_text(config_file(), std::string(reinterpret_cast<const char*>(data), size));
  server_settings registry;
  try {
    registry.parse_file(config_file());
  } catch (const boost::property_tree::xml_parser_error&) {
    return 0;  // not XML: refused before anything is loaded
  }
  const std::string first = saved(registry);

  config_test::clear_registry();
  registry.parse_file(config_file());
  const std::string second = saved(registry);
  if (first != second) {
    fprintf(stderr, "saved configuration does not read back equal\nfirst:\n%s\nsecond:\n%s\n",
            first.c_str(), second.c_str());
    __builtin_trap();
  }
  config_test::clear_registry();
  return 0;
}
