#ifndef RELAYKEEPER_TESTS_VOD_SOURCE_FIXTURE_H
#define RELAYKEEPER_TESTS_VOD_SOURCE_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_folder.h"
#include "vod/file_vod_source.h"

// Pattern media files in a temporary folder and file sources set up over them.
class source_files {
 public:
  std::filesystem::path path(const std::string& name) const { return m_folder.file(name); }

  // A pattern file with an index of key frames at 0 and half-way and a last frame at
  // duration_ms, so the index's duration is duration_ms.
  std::filesystem::path indexed_file(const std::string& name, int64_t size,
                                     uint32_t duration_ms) const;

  // write_timed_file in the folder.
  std::filesystem::path timed_file(const std::string& name, int64_t size, uint32_t duration_ms,
                                   int64_t origin, int64_t frame_bytes, int key_every) const;
  // A streaming source at the file's own rate over a file made earlier; null when it does not
  // initialise.
  std::shared_ptr<file_vod_source> open_streaming(const std::string& name,
                                                  int bit_rate = 0) const;

  // A streaming source over indexed_file(name, size, duration_ms); null when it does not
  // initialise.
  std::shared_ptr<file_vod_source> streaming(const std::string& name, int64_t size,
                                             uint32_t duration_ms, int bit_rate) const;
  // A download source over a pattern file; null when it does not initialise.
  std::shared_ptr<file_vod_source> download(const std::string& name, int64_t size,
                                            int bit_rate) const;

 private:
  temp_folder m_folder;
};

#endif
