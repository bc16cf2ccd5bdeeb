#ifndef RELAYKEEPER_TESTS_SUPPORT_TEMP_FOLDER_H
#define RELAYKEEPER_TESTS_SUPPORT_TEMP_FOLDER_H

#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its content at the end.
// Owner: the test that declares it; one thread.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path file(const std::string& name) const { return m_path / name; }
  // The names of the entries in the folder, sorted.
  std::vector<std::string> names() const;
  // Writes text to a file below the folder, creating the folders on the way; throws on failure.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path m_path;
};

// Whole-file text helpers for the files tests put in such a folder; both throw on failure.
void write_text(const std::filesystem::path& file, const std::string& text);
std::string read_text(const std::filesystem::path& file);

#endif
