#ifndef RELAYKEEPER_TESTS_VOD_RECORDING_SOURCE_HANDLER_H
#define RELAYKEEPER_TESTS_VOD_RECORDING_SOURCE_HANDLER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/CBuffer.h"
#include "vod/data_source_data_handler.h"
#include "vod/vod_source_status_handler.h"

// Stands where the distributor's link stands: records every packet a source offers (a copy
// of its valid bytes) and answers from a script, accepting when the script is empty.
// Single-threaded: it runs inside the source's work().
class recording_source_handler : public data_source_data_handler,
                                 public vod_source_status_handler {
 public:
  struct packet {
    int sequence;
    std::vector<uint8_t> bytes;
    bool accepted;
  };

  int on_data_source_new_data(CBuffer* buffer, int sequence, unsigned long) override {
    if (!buffer) {
      ++notices;
      return 1;
    }
    int answer = 1;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    offered.push_back({sequence,
                       std::vector<uint8_t>(buffer->begin(), buffer->begin() + buffer->length),
                       answer != 0});
    if (during_packet) during_packet(sequence);
    return answer;
  }

  int on_data_source_new_info(std::shared_ptr<data_source>, SourceInfo*) override { return 0; }

  void on_vod_source_fatal_error(std::shared_ptr<file_vod_source> source) override {
    ++failures;
    last_failed = source;
  }

  std::vector<packet> accepted() const {
    std::vector<packet> out;
    for (const packet& p : offered) {
      if (p.accepted) out.push_back(p);
    }
    return out;
  }

  std::deque<int> answers;                 // results of the next offers; then 1
  std::function<void(int)> during_packet;  // runs inside each offer, after recording it
  std::vector<packet> offered;
  int notices = 0;
  int failures = 0;
  std::shared_ptr<file_vod_source> last_failed;
};

#endif
