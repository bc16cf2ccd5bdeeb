#ifndef RELAYKEEPER_TESTS_SUPPORT_CONFIG_TEST_SUPPORT_H
#define RELAYKEEPER_TESTS_SUPPORT_CONFIG_TEST_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/server_settings.h"
#include "support/temp_folder.h"

namespace config_test {

// Takes every entry of every record type out of the process-wide registry. Subscribers
// cannot be taken out; tests that add them make them inert when the test ends.
void clear_registry();

// The names of the top-level elements of an XML document, in document order.
std::vector<std::string> top_level_names(const std::string& document);

// Tests that use the registry start and end with it empty.
class registry_test : public ::testing::Test {
 protected:
  void SetUp() override { clear_registry(); }
  void TearDown() override { clear_registry(); }
};

// A registry test with a folder holding relaykeeper-config.xml.
class config_file_test : public registry_test {
 protected:
  // Writes text as the configuration file and loads it.
  void load(const std::string& text);
  std::string saved_text() const { return read_text(config_file()); }
  std::filesystem::path config_file() const { return folder.file("relaykeeper-config.xml"); }

  temp_folder folder;
  server_settings registry;
};

}  // namespace config_test

#endif
