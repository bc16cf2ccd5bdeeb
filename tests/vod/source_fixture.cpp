/*
 * Writes media files into the fixture's folder, with or without an index, and sets up file sources
 * over them. Streaming goes in two steps: the file and its index are written first, then opened by
 * name, so a test can also open a file it made itself. A source that does not initialise is
 * dropped and null returned, so callers check the pointer first.
 */
#include "source_fixture.h"

#include "media_fixture.h"

std::filesystem::path source_files::indexed_file(const std::string& name, int64_t size,
                                                 uint32_t duration_ms) const {
  const std::filesystem::path file = path(name);
  write_pattern_file(file, size);
  // To load, offsets must rise and stay below the media size, hence size - 1 for the last frame: a
  // size of 1000 gives 0, 500 and 999. A size below 3 would repeat an offset.
  index_writer(static_cast<uint64_t>(size))
      .key(0, 0)
      .key(static_cast<uint64_t>(size / 2), duration_ms / 2)
      .frame(static_cast<uint64_t>(size - 1), duration_ms)
      .write(file.string() + ".index");
  return file;
}

std::filesystem::path source_files::timed_file(const std::string& name, int64_t size,
                                               uint32_t duration_ms, int64_t origin,
                                               int64_t frame_bytes, int key_every) const {
  const std::filesystem::path file = path(name);
  write_timed_file(file, size, duration_ms, origin, frame_bytes, key_every);
  return file;
}

std::shared_ptr<file_vod_source> source_files::open_streaming(const std::string& name,
                                                              int bit_rate) const {
  auto source = std::make_shared<file_vod_source>(path(name), nullptr);
  if (!source->init_progressive(0, bit_rate, false, -1)) return nullptr;
  return source;
}

std::shared_ptr<file_vod_source> source_files::streaming(const std::string& name, int64_t size,
                                                         uint32_t duration_ms,
                                                         int bit_rate) const {
  indexed_file(name, size, duration_ms);
  return open_streaming(name, bit_rate);
}

std::shared_ptr<file_vod_source> source_files::download(const std::string& name, int64_t size,
                                                        int bit_rate) const {
  write_pattern_file(path(name), size);
  auto source = std::make_shared<file_vod_source>(path(name), nullptr);
  if (!source->init_download(bit_rate, -1)) return nullptr;
  return source;
}
