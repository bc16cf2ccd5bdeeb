/*
 * Holds one stored input as plain fields, which the list_params override binds to element names
 * for the base class.
 */
#ifndef RELAYKEEPER_CONFIG_LOCALTS_SOURCE_SETTING_H
#define RELAYKEEPER_CONFIG_LOCALTS_SOURCE_SETTING_H

#include <cstdint>
#include <string>

#include "config/setting.h"
#include "core/vorn_guid.h"

// LOCALTS-SOURCE, one per local transport-stream input. Kept and written back only.
class localts_source_setting : public setting {
 public:
  stream_guid id;
  std::string local_ip;
  std::string multicast;
  std::uint16_t port = 0;
  std::int32_t bitrate = 0;
  bool clean_null = false;
  std::string enc_type;
  std::string enc_key;

  // Two records with one id are equal even when their port or bitrate differs, so equality cannot
  // tell whether a record has changed.
  friend bool operator==(const localts_source_setting& a, const localts_source_setting& b) {
    return a.id == b.id;
  }

 private:
  void list_params() override;
};

#endif
