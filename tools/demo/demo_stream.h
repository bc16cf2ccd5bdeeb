#ifndef RELAYKEEPER_TOOLS_DEMO_DEMO_STREAM_H
#define RELAYKEEPER_TOOLS_DEMO_DEMO_STREAM_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A short generated transport stream with its index file, so a new installation has
// something to serve: MPEG-1 video, 352x288 at 25 frames per second, every picture an
// intra picture of coloured bands that scroll down, a key frame (with PAT and PMT before it)
// once a second. The index beside it ("<name>.index") lists every picture with its time.
//
// Threads: any; no shared state.
class demo_stream {
 public:
  // At least 2 seconds. A positive padded_kbps fills every picture's slot with null packets
  // up to that bit rate (kbit/s), for a stream as heavy as a broadcast one; below the
  // pictures' own rate it adds nothing.
  explicit demo_stream(int seconds, int padded_kbps = 0);

  // The stream's bytes, a whole number of 188-byte packets.
  const std::vector<std::uint8_t>& transport_stream() const { return m_ts; }
  // The index file's bytes for this stream.
  std::vector<std::uint8_t> index_file() const;

  // Writes the stream to `file` and its index beside it, each through a temporary file
  // renamed into place, so a reader never sees half a file. false with `error` set on failure.
  bool write(const std::filesystem::path& file, std::string& error) const;

  // CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, no reflection, start 0xFFFFFFFF).
  static std::uint32_t crc32(const std::uint8_t* data, std::size_t length);

 private:
  struct index_entry {
    std::uint64_t offset;
    std::uint32_t time_ms;
    bool key;
  };

  void add_tables();
  void add_picture(int frame);
  void pad_to(std::uint64_t bytes);
  void add_packets(std::uint16_t pid, const std::vector<std::uint8_t>& payload, bool with_pcr,
                   std::uint64_t pcr, bool random_access);

  const int m_frames;
  std::vector<std::uint8_t> m_ts;
  std::vector<index_entry> m_entries;
  std::uint8_t m_counters[3] = {};  // continuity counters of PAT, PMT, video
};

#endif
