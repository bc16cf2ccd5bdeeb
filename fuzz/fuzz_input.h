#ifndef RELAYKEEPER_FUZZ_FUZZ_INPUT_H
#define RELAYKEEPER_FUZZ_FUZZ_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "support/temp_folder.h"

// Reads a fuzz input front to back as the records a target replays. Past the end every
// read answers zero or nothing, so any input is a valid script.
//
// Owner: one LLVMFuzzerTestOneInput call; one thread.
class fuzz_input {
 public:
  fuzz_input(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  bool empty() const { return m_at >= m_size; }
  uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
  uint16_t le16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  // The next n bytes, fewer at the end.
  std::vector<uint8_t> bytes(std::size_t n) {
    n = std::min(n, m_size - std::min(m_at, m_size));
    std::vector<uint8_t> out(m_data + m_at, m_data + m_at + n);
    m_at += n;
    return out;
  }
  // A record: 16-bit little-endian length, then that many bytes.
  std::vector<uint8_t> record() { return bytes(le16()); }
  std::vector<uint8_t> rest() { return bytes(m_size); }

 private:
  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// Every log line is built, so its formatting of outside text runs under the sanitizers
// too, and then dropped. Called from LLVMFuzzerInitialize.
inline void fuzz_quiet_logs() {
  LogWriter::globals& g = LogWriter::g_data;
  std::unique_lock<std::shared_mutex> hold(g.lock);
  g.show_pid = false;
  g.show_tid = false;
  g.show_time = false;
  g.callback = [](const std::string&) {};
  g.level = 0;
}

// The folder of the files a target writes for its inputs, made on first use and removed when
// the process exits.
inline temp_folder& fuzz_folder() {
  static temp_folder folder;
  return folder;
}

#endif
