#ifndef RELAYKEEPER_VOD_DATA_SOURCE_H
#define RELAYKEEPER_VOD_DATA_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/vorn_guid.h"
#include "session/ArqRecvStats.h"
#include "session/NetRecvStats.h"
#include "session/SourceInfo.h"
#include "session/session_ids.h"

class data_source_data_handler;
struct ArqSendStats;
struct NetSendStats;
struct QoSSettings;

// The source of one client's stream. Every operation has a harmless default, so a source
// overrides only what it supports; the one source of this server is file_vod_source.
//
// Owner: always a shared pointer (the server's client table and the distributor's link).
// Threads: set up on the thread that handles the client's request, then used on the one
// distributor thread that drives the client. No lock of its own.
class data_source : public std::enable_shared_from_this<data_source> {
 public:
  data_source(data_source_data_handler* handler, const stream_guid& stream_id);
  virtual ~data_source() = default;

  data_source(const data_source&) = delete;
  data_source& operator=(const data_source&) = delete;

  virtual bool stop() { return true; }
  virtual int get_type() = 0;
  virtual bool disconnect(v2StopReason) { return false; }
  virtual void set_data_handler(data_source_data_handler* handler) { m_data_handler = handler; }
  virtual bool seek(float) { return false; }
  virtual bool seek_by_bytes(long long) { return false; }
  virtual bool pause() { return false; }
  virtual bool resume() { return false; }
  virtual bool set_bitrate(int) { return false; }
  virtual bool set_playrate(float) { return false; }
  virtual bool migrate(bool, long long) { return false; }
  virtual long long get_location() { return 0; }
  virtual bool get_send_stats(NetSendStats* net, ArqSendStats* arq);
  virtual bool get_recv_stats(NetRecvStats* net, ArqRecvStats* arq);
  virtual const stream_guid& get_stream_id() const { return m_stream_id; }
  virtual const session_guid& get_session_id() const { return m_session_id; }
  virtual const node_guid& get_client_id() const { return m_client_id; }
  virtual SourceInfo* get_info() { return &m_info; }
  virtual bool has_info() { return m_has_info; }
  virtual std::string get_source() { return std::string(); }
  virtual std::string get_source_address() { return std::string(); }
  virtual bool update_qos(const QoSSettings&) { return false; }
  virtual bool query_qos(QoSSettings&) { return false; }
  virtual uint32_t max_latency() { return m_max_latency; }
  virtual uint32_t max_packet_rate() { return m_max_packet_rate; }
  virtual bool get_progresive() { return m_progressive; }
  virtual uint32_t get_seek_sequence() { return 0; }
  virtual uint32_t get_ssrc() { return 0; }

  // 0: not ready or failed; 3: ready.
  int32_t state() const { return m_state; }
  // 1 once reading or repositioning the file has failed; read when the source fails.
  int32_t failure() const { return m_failure; }

 protected:
  uint32_t m_max_latency = 0;
  uint32_t m_max_packet_rate = 0;
  stream_guid m_stream_id;
  bool m_has_info = false;
  SourceInfo m_info{};
  int32_t m_state = 0;
  int32_t m_failure = 0;
  data_source_data_handler* m_data_handler;
  bool m_progressive = false;
  node_guid m_client_id;
  session_guid m_session_id;
};

#endif
