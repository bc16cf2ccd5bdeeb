#ifndef RELAYKEEPER_TESTS_SERVER_TEMP_FOLDER_H
#define RELAYKEEPER_TESTS_SERVER_TEMP_FOLDER_H

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder for one test, removed with everything in it at the end. Named by the
// process and a counter: several builds may run these tests on one machine at once.
class temp_folder {
 public:
  temp_folder() {
    static int counter = 0;
    m_path = std::filesystem::temp_directory_path() /
             ("rk-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return m_path; }

  // Writes text to a file below the folder, creating the folders on the way.
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = m_path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::filesystem::path m_path;
};

#endif
