// The index file beside a transport-stream file: the input is the index, loaded through
// process_file for a media file of the size the index names (a sparse file, up to 1 TiB),
// then asked every lookup a seek or a pacing decision makes, at the edges and in between.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "fuzz_input.h"
#include "vod/ts_index.h"

namespace {

constexpr uint64_t kMaxMediaSize = uint64_t(1) << 40;
constexpr uint64_t kDefaultMediaSize = 100000;


std::string media_path() { return fuzz_folder().file("movie.ts").string(); }

void ask_everything(ts_index& index, int64_t media_size) {
  const int64_t duration = index.duration();
  const long long times[] = {-1,
                             0,
                             1,
                             duration / 3,
                             duration / 2,
                             duration - 1,
                             duration,
                             duration + 1,
                             (1LL << 32) - 1,
                             1LL << 32};
  const file_index::seek_direction directions[] = {file_index::forward, file_index::backward,
                                                   file_index::nearest};
  for (long long t : times) {
    for (file_index::seek_direction d : directions) {
      long long found = 0;
      index.key_position_by_time(t, found, d);
      index.frame_position_by_time(t, found, d);
    }
    index.get_speed(t);
  }
  const long long positions[] = {
      -1, 0, 1, media_size / 3, media_size / 2, media_size - 1, media_size, media_size + 1};
  for (long long p : positions) index.time_by_position(p);
  for (long long p = 0; p < media_size; p += media_size / 16 + 1) {
    index.sequential_time_by_position(p);
  }
  index.avg_bytes_between_keyframes();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  uint64_t media_size = kDefaultMediaSize;
  if (size >= 16) media_size = byte_order::load_le64(data + 8);
  if (media_size > kMaxMediaSize) media_size = kDefaultMediaSize;
  write_text(media_path(), "");
  if (truncate(media_path().c_str(), static_cast<off_t>(media_size)) != 0) return 0;
  write_text(media_path() + ".index", std::string(reinterpret_cast<const char*>(data), size));

  ts_index index;
  index.process_file(media_path());
  ask_everything(index, static_cast<int64_t>(media_size));
  return 0;
}
