/*
 * Builds an MPEG-1 video stream in memory, wraps it in transport packets and writes it out with an
 * index of its pictures. The constructor does all the generating: for each frame it notes an index
 * entry, adds the tables on a key frame, adds the picture and then pads. A picture passes from
 * video_picture() through pes_packet() to add_packets(), which cuts it into 188-byte packets at
 * the end of m_ts. Since index offsets are simply the size of m_ts at that moment, the entry must
 * be noted before anything of its frame is appended. index_file() and write() then only read the
 * finished data.
 */
#include "tools/demo/demo_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/byte_order.h"

namespace {

// Divides 1000 and 90000 exactly, giving 40 ms and 3600 clock ticks per picture without rounding.
// The rate code in the sequence header must be changed together with it.
constexpr int kFramesPerSecond = 25;
constexpr int kWidthBlocks = 22;   // 352 pixels
constexpr int kHeightBlocks = 18;  // 288 pixels
// PIDs have 13 bits and are split over two header bytes. add_packets() picks the continuity
// counter by PID, so a further PID would need a counter of its own there.
constexpr std::uint16_t kPmtPid = 0x1000;
constexpr std::uint16_t kVideoPid = 0x0100;
constexpr std::uint64_t kPtsLead = 18000;  // 200 ms between a picture's PCR and its PTS

// Luminance and the two colour differences of each band, as steps from mid grey.
constexpr int kPalette[][3] = {{60, -20, 70},  {30, 70, -10},  {-40, 40, 40},
                               {80, -50, -50}, {-20, -40, 60}, {0, 0, 0}};
// Six bands of three rows make 18 rows, the picture's height, so the whole palette is visible at
// once.
constexpr int kBandRows = 3;

// MSB-first bit writer for the video elementary stream.
class bit_writer {
 public:
  // Writes the low `bits` bits of value, highest first: put(5, 3) appends 101. Higher bits of
  // value are dropped.
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      m_current = static_cast<std::uint8_t>((m_current << 1) | ((value >> i) & 1));
      if (++m_used == 8) flush();
    }
  }
  // Zero bits up to the next byte, then a start code.
  void start_code(std::uint8_t code) {
    while (m_used != 0) put(0, 1);
    // Goes straight into the byte vector, past the bit accumulator, which is why the accumulator
    // had to be emptied first.
    m_bytes.insert(m_bytes.end(), {0x00, 0x00, 0x01, code});
  }
  // Pads the last byte with zero bits and moves the bytes out, so the writer is finished after
  // this call.
  std::vector<std::uint8_t> take() {
    while (m_used != 0) put(0, 1);
    return std::move(m_bytes);
  }

 private:
  void flush() {
    m_bytes.push_back(m_current);
    m_current = 0;
    m_used = 0;
  }
  std::vector<std::uint8_t> m_bytes;
  std::uint8_t m_current = 0;
  int m_used = 0;
};

// A variable-length code: the low `bits` bits of `code`. The tables below are indexed by the size
// of the difference.
struct vlc {
  std::uint32_t code;
  int bits;
};
// Sizes of intra DC differences, 0 to 8.
constexpr vlc kLumaDcSize[] = {{4, 3},  {0, 2},  {1, 2},  {5, 3},  {6, 3},
                               {14, 4}, {30, 5}, {62, 6}, {126, 7}};
constexpr vlc kChromaDcSize[] = {{0, 2},  {1, 2},  {2, 2},   {6, 3},  {14, 4},
                                 {30, 5}, {62, 6}, {126, 7}, {254, 8}};

// One intra block holding only a DC difference from the block before it.
void put_dc_block(bit_writer& out, const vlc* sizes, int difference) {
  int size = 0;
  // Size is the number of bits in the magnitude: 0 gives 0, 20 gives 5, 80 gives 7. The tables end
  // at size 8, so a difference may not exceed 255 either way.
  for (int magnitude = std::abs(difference); magnitude != 0; magnitude >>= 1) ++size;
  out.put(sizes[size].code, sizes[size].bits);
  if (size > 0) {
    // A negative difference is stored as difference + 2^size - 1, which leaves its top bit 0 as
    // the sign. For -20 the size is 5 and the value 11, written 01011; +20 is written 10100.
    out.put(
        static_cast<std::uint32_t>(difference > 0 ? difference : difference + (1 << size) - 1),
        size);
  }
  out.put(2, 2);  // end of block
}

std::vector<std::uint8_t> video_picture(int frame, int frames) {
  bit_writer out;
  const int second = frame / kFramesPerSecond;
  // Repeating the headers once a second gives a decoder that joins midway a place to start. The
  // constructor and add_picture() use the same test for the key flag and the random access mark.
  if (frame % kFramesPerSecond == 0) {
    out.start_code(0xB3);  // sequence header
    out.put(kWidthBlocks * 16, 12);
    out.put(kHeightBlocks * 16, 12);
    out.put(1, 4);      // square pixels
    out.put(3, 4);      // 25 pictures per second
    out.put(2500, 18);  // 1 Mbit/s, in units of 400 bit/s
    out.put(1, 1);
    out.put(20, 10);       // buffer, in units of 16 kbit
    out.put(0, 3);         // not constrained, default matrices
    out.start_code(0xB8);  // group of pictures
    out.put(0, 1);
    // Time code of the group as hours, minutes and seconds. The picture field after them is 0
    // because a group begins exactly on a second.
    out.put(second / 3600, 5);
    out.put(second / 60 % 60, 6);
    out.put(1, 1);
    out.put(second % 60, 6);
    out.put(0, 6);
    out.put(1, 1);  // closed
    out.put(0, 1);
  }
  out.start_code(0x00);  // picture
  // Display order within the group, so it restarts at 0 with each group and runs to 24.
  out.put(static_cast<std::uint32_t>(frame % kFramesPerSecond), 10);
  out.put(1, 3);  // intra picture
  out.put(0xFFFF, 16);
  out.put(0, 1);
  for (int row = 0; row < kHeightBlocks; ++row) {
    // Slice codes count from 1, as code 0 is the picture itself; the 18 rows use 1 to 18.
    out.start_code(static_cast<std::uint8_t>(row + 1));  // slice
    out.put(8, 5);                                       // quantiser scale
    out.put(0, 1);
    // The bands move down one row every two frames. C++ keeps the sign of a negative remainder,
    // hence the added 18 and second remainder: row 0 at frame 2 gives -1, then 17, which is band
    // 5.
    const int shifted = ((row - frame / 2) % (6 * kBandRows) + 6 * kBandRows) % (6 * kBandRows);
    const int* colour = kPalette[shifted / kBandRows];
    for (int column = 0; column < kWidthBlocks; ++column) {
      out.put(1, 1);  // next macroblock
      out.put(1, 1);  // intra
      // Predictors restart at mid grey with every slice and carry from block to block.
      for (int block = 0; block < 4; ++block)
        put_dc_block(out, kLumaDcSize, column == 0 && block == 0 ? colour[0] : 0);
      // Only the first macroblock of a row carries the colour. The zero differences after it
      // repeat the prediction, so the whole row has one colour at very few bits.
      put_dc_block(out, kChromaDcSize, column == 0 ? colour[1] : 0);
      put_dc_block(out, kChromaDcSize, column == 0 ? colour[2] : 0);
    }
  }
  if (frame == frames - 1) out.start_code(0xB7);  // sequence end
  return out.take();
}

// Spreads the 33-bit time over five bytes as 3, 15 and 15 bits, each group closed by a marker bit
// of 1. For 18000 the bytes are 21 00 01 8C A1.
void put_timestamp(std::vector<std::uint8_t>& out, std::uint64_t pts) {
  out.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  out.push_back(static_cast<std::uint8_t>(pts >> 22));
  out.push_back(static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1));
  out.push_back(static_cast<std::uint8_t>(pts >> 7));
  out.push_back(static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1));
}

std::vector<std::uint8_t> pes_packet(const std::vector<std::uint8_t>& picture,
                                     std::uint64_t pts) {
  std::vector<std::uint8_t> pes = {0x00, 0x00, 0x01, 0xE0, 0, 0, 0x84, 0x80, 0x05};
  put_timestamp(pes, pts);
  // The length counts what follows its own field: three header bytes, five timestamp bytes and the
  // picture.
  const std::size_t length = picture.size() + 8;
  // A longer packet keeps the length 0, which transport streams allow for video and which means
  // the size is not stated.
  if (length <= 0xFFFF) byte_order::store_be16(&pes[4], static_cast<std::uint16_t>(length));
  pes.insert(pes.end(), picture.begin(), picture.end());
  return pes;
}

// A PSI section behind its pointer field, with its CRC, padded to one packet's payload.
std::vector<std::uint8_t> psi_payload(std::vector<std::uint8_t> section) {
  // Computed before the pointer byte goes in front, because the CRC covers the section alone. The
  // section's own length field already counts these four CRC bytes.
  const std::uint32_t crc = demo_stream::crc32(section.data(), section.size());
  section.resize(section.size() + 4);
  byte_order::store_be32(&section[section.size() - 4], crc);
  section.insert(section.begin(), 0x00);
  // Exactly one packet's payload, so add_packets() adds no adaptation field to a table.
  section.resize(184, 0xFF);
  return section;
}

bool write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes,
                std::string& error) {
  const std::filesystem::path temporary = file.string() + ".part";
  {
    // The inner block closes the file before the rename below. The flush is checked because a full
    // disk may show up only when buffered bytes are written.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(temporary.c_str(), "wb"), &std::fclose);
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() ||
        std::fflush(out.get()) != 0) {
      error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code failed;
  std::filesystem::rename(temporary, file, failed);
  if (failed) {
    error = "cannot rename " + temporary.string() + ": " + failed.message();
    // The message is already built, so `failed` can be reused here; the result of the removal does
    // not matter.
    std::filesystem::remove(temporary, failed);
    return false;
  }
  return true;
}

}  // namespace

// Lengths under 2 seconds become 2, which is 50 frames. At 8000 kbit/s a frame's share is 40000
// bytes; a negative rate counts as 0 and adds no padding.
demo_stream::demo_stream(int seconds, int padded_kbps)
    : m_frames(std::max(seconds, 2) * kFramesPerSecond) {
  const std::uint64_t bytes_per_frame =
      static_cast<std::uint64_t>(std::max(padded_kbps, 0)) * 1000 / 8 / kFramesPerSecond;
  for (int frame = 0; frame < m_frames; ++frame) {
    const bool key = frame % kFramesPerSecond == 0;
    m_entries.push_back(
        {m_ts.size(), static_cast<std::uint32_t>(frame * 1000 / kFramesPerSecond), key});
    // Follows the index entry, so a key frame's offset points at its PAT and a reader starting
    // there gets the tables before the picture.
    if (key) add_tables();
    add_picture(frame);
    // The target is the total since the start, not a size per frame. Whole packets rarely fit
    // exactly: at 40000 bytes a frame the first ends after 212 packets and the second after 425,
    // so the remainder does not add up.
    pad_to(bytes_per_frame * static_cast<std::uint64_t>(frame + 1));
  }
}

// Null packets (PID 0x1FFF) carry nothing a decoder reads; they only take up their share of
// the bit rate, as in a constant-rate broadcast multiplex.
void demo_stream::pad_to(std::uint64_t bytes) {
  while (m_ts.size() + 188 <= bytes) {
    const std::uint8_t header[4] = {0x47, 0x1F, 0xFF, 0x10};
    m_ts.insert(m_ts.end(), header, header + 4);
    m_ts.resize(m_ts.size() + 184, 0xFF);
  }
}

// The bytes given here stop before the CRC, but their length fields include it: the PAT has 9
// bytes after the field plus 4, which is 0x0D, and the PMT 14 plus 4, which is 0x12. Adding an
// entry means raising that length.
void demo_stream::add_tables() {
  add_packets(0x0000,
              psi_payload({0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                           static_cast<std::uint8_t>(0xE0 | kPmtPid >> 8), kPmtPid & 0xFF}),
              false, 0, false);
  add_packets(kPmtPid,
              psi_payload({0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00,
                           static_cast<std::uint8_t>(0xE0 | kVideoPid >> 8), kVideoPid & 0xFF,
                           0xF0, 0x00, 0x01,  // MPEG-1 video
                           static_cast<std::uint8_t>(0xE0 | kVideoPid >> 8), kVideoPid & 0xFF,
                           0xF0, 0x00}),
              false, 0, false);
}

void demo_stream::add_picture(int frame) {
  // Ticks of the 90 kHz clock, 3600 per frame. The multiplication is done in 64 bits, since 32
  // would overflow after about 47000 frames.
  const std::uint64_t clock = static_cast<std::uint64_t>(frame) * 90000 / kFramesPerSecond;
  add_packets(kVideoPid, pes_packet(video_picture(frame, m_frames), clock + kPtsLead), true,
              clock, frame % kFramesPerSecond == 0);
}

// Splits a payload over packets of its PID: the first starts the unit (and may carry the
// clock reference), the last is filled up with adaptation-field stuffing.
void demo_stream::add_packets(std::uint16_t pid, const std::vector<std::uint8_t>& payload,
                              bool with_pcr, std::uint64_t pcr, bool random_access) {
  // A reference, so the count carries on from one call to the next, as receivers detect lost
  // packets by gaps in it.
  std::uint8_t& counter = m_counters[pid == 0 ? 0 : pid == kPmtPid ? 1 : 2];
  for (std::size_t position = 0; position < payload.size();) {
    const bool first = position == 0;
    std::vector<std::uint8_t> adaptation;  // after its length byte
    bool has_adaptation = false;
    if (first && with_pcr) {
      has_adaptation = true;
      // Flags first, then the 33-bit clock base over four bytes and one bit, six reserved bits set
      // to 1 and a zero extension.
      adaptation = {static_cast<std::uint8_t>(0x10 | (random_access ? 0x40 : 0)),
                    static_cast<std::uint8_t>(pcr >> 25),
                    static_cast<std::uint8_t>(pcr >> 17),
                    static_cast<std::uint8_t>(pcr >> 9),
                    static_cast<std::uint8_t>(pcr >> 1),
                    static_cast<std::uint8_t>(((pcr & 1) << 7) | 0x7E),
                    0x00};
    }
    // A packet has 184 bytes after its header. The clock reference takes 8 of them with the length
    // byte, leaving 176.
    const std::size_t room = 184 - (has_adaptation ? 1 + adaptation.size() : 0);
    const std::size_t chunk = std::min(room, payload.size() - position);
    // Stuffing has to sit before the payload, so a short last chunk enlarges the adaptation field.
    // With 100 bytes left, the length byte and an 83-byte field fill the rest. With 183 left the
    // field is just a length byte of 0.
    if (chunk < room) {
      const std::size_t body = 184 - chunk - 1;
      has_adaptation = true;
      if (body > 0 && adaptation.empty()) adaptation.push_back(0x00);
      adaptation.resize(body, 0xFF);
    }
    m_ts.push_back(0x47);
    m_ts.push_back(static_cast<std::uint8_t>((first ? 0x40 : 0x00) | pid >> 8));
    m_ts.push_back(static_cast<std::uint8_t>(pid & 0xFF));
    m_ts.push_back(static_cast<std::uint8_t>((has_adaptation ? 0x30 : 0x10) | counter));
    // The counter has four bits in the header and wraps from 15 to 0.
    counter = (counter + 1) & 0x0F;
    if (has_adaptation) {
      m_ts.push_back(static_cast<std::uint8_t>(adaptation.size()));
      m_ts.insert(m_ts.end(), adaptation.begin(), adaptation.end());
    }
    m_ts.insert(m_ts.end(), payload.begin() + position, payload.begin() + position + chunk);
    position += chunk;
  }
}

std::vector<std::uint8_t> demo_stream::index_file() const {
  // 16 bytes of header, 12 per picture and 4 of end mark: a 2-second stream with 50 pictures gives
  // 620 bytes.
  std::vector<std::uint8_t> index(20 + 12 * m_entries.size());
  std::uint8_t* p = index.data();
  std::memcpy(p, "\xD0\xC0\xFF\xEE", 4);
  byte_order::store_le32(p + 4, 1);
  byte_order::store_le64(p + 8, m_ts.size());
  p += 16;
  for (const index_entry& entry : m_entries) {
    // The top bit of the offset marks a key frame. This field is big-endian while the other
    // numbers are little-endian; a reader depends on that mix.
    byte_order::store_be64(p, entry.offset | (entry.key ? std::uint64_t(1) << 63 : 0));
    byte_order::store_le32(p + 8, entry.time_ms);
    p += 12;
  }
  std::memcpy(p, "\xEE\xFF\xC0\xD0", 4);
  return index;
}

// The stream goes first, and if it fails no index is written.
bool demo_stream::write(const std::filesystem::path& file, std::string& error) const {
  return write_file(file, m_ts, error) &&
         write_file(file.string() + ".index", index_file(), error);
}

// Works from the top bit down without a table. The result is not inverted at the end, so running
// it over a section including its stored CRC gives 0.
std::uint32_t demo_stream::crc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}
