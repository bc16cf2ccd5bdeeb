#ifndef RELAYKEEPER_TOOLS_RECEIVER_RECEIVER_CODEC_H
#define RELAYKEEPER_TOOLS_RECEIVER_RECEIVER_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The receiver's own reading and writing of the session protocol, written from the wire
// description alone and sharing no code with the server, so that a field the server gets
// wrong shows up as a test failure instead of cancelling out. Pure: bytes in, bytes out.
//
// Owner: whoever calls it; no state, any thread.
namespace rk_tools {

namespace wire {
constexpr uint32_t kProtocolId = 0xBF4A111E;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMessageHeaderSize = 12;  // protocol id, length, message id
constexpr size_t kReplySize = 16;          // ... and the result
// Largest datagram the server's receive buffers hold.
constexpr size_t kMaxServerDatagram = 1452;

enum payload_type : uint8_t { kPtArq = 88, kPtSession = 96, kPtProgressive = 97 };
enum message_kind : uint16_t {
  kOneWay = 0,
  kRequestResend = 1,
  kRequest = 2,
  kReplyResend = 3,
  kReply = 4,
};
enum message_id : uint32_t {
  kKeepAlive = 100,
  kPullSource = 101,
  kStop = 103,
  kPause = 104,
  kResume = 105,
  kSourceInfo = 106,
  kPortTest = 107,
  kUpdateQos = 109,
  kRepullSource = 110,
  kSeek = 114,
  kConfigMulticast = 115,
  kStopMulticast = 118,
  kSetPlayrate = 119,
  kArqHistogram = 121,
  kBytesSeek = 122,
  kDownloadSource = 123,
  kMigrateRequest = 124,
  kDownloadSourceExt = 125,
};
enum result_code : uint32_t {
  kResultOk = 0,
  kResultGeneric = 1,
  kResultProtocolId = 2,
  kResultFull = 3,
  kResultNotSupported = 4,
  kResultRedirect = 7,
  kResultAlreadyConnected = 8,
  kResultNotFound = 10,
};
enum request_kind : uint8_t { kKindProgressive = 1, kKindDownload = 2 };
// Header room in front of the payload of a media packet.
constexpr size_t kDownloadHeaderRoom = 14;
constexpr size_t kStreamingHeaderRoom = 30;
constexpr size_t kDownloadPayload = 1420;
constexpr uint32_t kSequenceMask = 0x1FFFFFF;  // 25 bits
// Most entries one retransmission request may carry and still fit the server's buffers.
constexpr size_t kMaxArqEntries = (kMaxServerDatagram - 16) / 4;
}  // namespace wire

// The first twelve bytes of a session message, in host order.
struct session_header {
  uint8_t payload_type = wire::kPtSession;
  uint16_t kind = 0;
  uint32_t msg_seq = 0;
  uint32_t ssrc = 0;
};

// A received session message; body points into the caller's datagram and covers every
// byte after the datagram header (size = datagram size - 12).
struct session_message {
  session_header header;
  uint32_t protocol_id = 0;
  uint32_t length = 0;
  uint32_t message_id = 0;
  const uint8_t* body = nullptr;
  size_t size = 0;
};

struct download_request {
  uint32_t max_latency_ms = 8000;
  uint32_t rtt_ms = 100;
  uint32_t jitter_ms = 0;
  uint8_t extra = 1;
  std::string node_id;     // at most 127 bytes travel
  std::string session_id;  // at most 31 bytes travel
  uint8_t peer_type = 0;
  uint64_t value = 0;
  uint8_t kind = wire::kKindDownload;
  int32_t request_value = -1;
  int32_t echo = 0;
  std::string path;                // sent with its terminating NUL; at most 65534 bytes
  std::vector<uint8_t> extension;  // not empty: the form with an extension block (id 125);
                                   // at most 255 bytes travel
};

struct pull_request {
  uint32_t rtt_half_ms = 50;
  std::string node_id;
  std::string session_id;
  std::string stream_id;  // the file's path; at most 63 bytes travel
  uint8_t peer_type = 0;
  uint16_t max_latency_ms = 8000;
  uint32_t echo = 0;
  uint8_t progressive = 1;
  uint8_t download = 0;
  int32_t request_value = -1;
  uint16_t bit_rate_kbps = 0;
  uint8_t option = 0xFF;
};

// A move of the session to another file (V2_MIGRATE_REQUEST).
struct migrate_request {
  uint32_t position = 0;  // the number to go on from; 0: the last one the server sent
  bool cut_at_new_position = false;
  int32_t bit_rate = 0;   // bit/s for the new file; 0: its own; echoed in the answer
  uint8_t value3 = 0;     // echoed in the answer
  uint32_t new_ssrc = 0;  // the session's SSRC from then on
  std::string file;       // at most 1023 bytes
};

// Its answer.
struct migrate_reply {
  uint32_t result = 0;
  uint32_t interval = 0;  // packets between key frames of the file that plays from then on
  int32_t bit_rate = 0;
  uint8_t value3 = 0;
};

// Receiver statistics of a keep-alive (words as the server reads them).
struct receiver_stats {
  uint32_t dropped = 0;
  uint32_t duplicates = 0;
  uint32_t packets = 0;
  uint32_t packet_rate = 0;  // packets/s
  uint32_t jitter = 0;
  uint32_t bitrate = 0;  // bit/s
  uint32_t burst_loss = 0;
  uint32_t arq_dropped = 0;
  uint32_t arq_recovered = 0;
  uint32_t arq_duplicate = 0;
};

struct keep_alive {
  receiver_stats stats;
  uint32_t echo = 0;   // the reply returns it
  int flow_byte = -1;  // 0 to 7, or -1 to leave the byte out
};

// The answer to a download request, in either request form.
struct open_reply {
  uint32_t message_id = 0;
  uint32_t result = 0;
  std::string redirect;  // result 7
  uint32_t ssrc = 0;
  uint32_t max_packet_rate = 0;
  int32_t reserved = 0;
  uint32_t max_latency = 0;
  uint64_t file_size = 0;
  uint32_t duration_ms = 0;  // the pull form carries whole seconds only (times 1000 here)
  uint8_t kind = 0;
  int32_t echo = 0;
  uint8_t flags = 0;
  uint16_t interval = 0;
  // The pull form's stream description.
  bool has_info = false;
  uint8_t source_type = 0;
  std::string stream_id;
};

struct keep_alive_reply {
  uint32_t result = 0;
  std::array<uint32_t, 5> net_send{};  // packets, bitrate, packet rate, reserved, kbytes
  std::array<uint32_t, 5> arq_send{};
  uint32_t echo = 0;
  bool long_reply = false;
};

// A media packet (payload type 97) or a packet sent again on request (88).
struct media_packet {
  bool late = false;
  uint32_t sequence = 0;  // 25 bits
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t seek_counter = 0;  // bits 0-1 of byte 12
  bool end = false;          // bit 2 of byte 12: last packet or end-of-file packet
  uint8_t flow = 0;          // bits 5-7 of byte 13
  uint32_t block_word = 0;   // streaming only: first word of the 16-byte block
  const uint8_t* payload = nullptr;
  size_t payload_size = 0;
};

class receiver_codec {
 public:
  static void put_header(uint8_t* p, const session_header& h);
  static bool read_header(const uint8_t* data, size_t size, session_header& out);

  // A whole datagram: header, then the session message record and body; `length` is set
  // from the body's size. body starts at message offset 12.
  static std::vector<uint8_t> message(uint16_t kind, uint32_t msg_seq, uint32_t ssrc,
                                      uint32_t message_id, const std::vector<uint8_t>& body);

  static std::vector<uint8_t> download(const download_request& r, uint32_t msg_seq,
                                       uint32_t ssrc);
  static std::vector<uint8_t> pull(const pull_request& r, uint32_t msg_seq, uint32_t ssrc);
  static std::vector<uint8_t> port_test(uint16_t port, uint32_t msg_seq, uint32_t ssrc);
  static std::vector<uint8_t> keep_alive_message(const keep_alive& k, uint32_t msg_seq,
                                                 uint32_t ssrc);
  static std::vector<uint8_t> stop(uint8_t reason, uint32_t msg_seq, uint32_t ssrc);
  static std::vector<uint8_t> pause(uint32_t msg_seq, uint32_t ssrc);
  static std::vector<uint8_t> resume(uint32_t msg_seq, uint32_t ssrc);
  static std::vector<uint8_t> seek(float percent, uint32_t msg_seq, uint32_t ssrc);
  static std::vector<uint8_t> bytes_seek(int64_t position, uint32_t msg_seq, uint32_t ssrc);
  static std::vector<uint8_t> set_playrate(float rate, int32_t value, uint32_t msg_seq,
                                           uint32_t ssrc);
  static std::vector<uint8_t> migrate(const migrate_request& r, uint32_t msg_seq, uint32_t ssrc);
  // The answer (kind + 2, same number) to a server message: a plain reply record.
  static std::vector<uint8_t> answer(const session_header& request, uint32_t ssrc,
                                     uint32_t message_id, uint32_t result);
  // Retransmission request; at most wire::kMaxArqEntries entries are written.
  static std::vector<uint8_t> arq_request(uint32_t ssrc, const std::vector<uint32_t>& seqs);

  // false when the datagram is not a complete session message (payload type 96, at least
  // 24 bytes, length field within the datagram).
  static bool read_message(const uint8_t* data, size_t size, session_message& out);
  // The answer to V2_DOWNLOAD_SOURCE or V2_PULL_SOURCE; false when its size does not fit
  // its result.
  static bool read_open_reply(const session_message& m, open_reply& out);
  static bool read_keep_alive_reply(const session_message& m, keep_alive_reply& out);
  // The result of a plain reply record (pause, resume, seek).
  static bool read_result(const session_message& m, uint32_t& result);
  static bool read_stop(const session_message& m, uint8_t& reason);
  static bool read_migrate_reply(const session_message& m, migrate_reply& out);
  static bool read_media(const uint8_t* data, size_t size, size_t header_room, media_packet& out);
};

}  // namespace rk_tools

#endif
