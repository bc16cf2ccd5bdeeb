#ifndef RELAYKEEPER_SESSION_DATA_SINK_H
#define RELAYKEEPER_SESSION_DATA_SINK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/vorn_guid.h"
#include "qos/ArqSendStats.h"
#include "qos/NetSendStats.h"
#include "qos/QoSSettings.h"
#include "session/ArqRecvStats.h"
#include "session/NetRecvStats.h"
#include "session/SourceInfo.h"
#include "session/data_sink_handler.h"
#include "session/session_ids.h"

class CBuffer;
class Ticks;
class datagram_batch;
class old_data_provider;

// The server's end of one client session: what the distributor hands packets to and the
// server object lists, measures and disconnects. Every operation has a harmless default,
// so a derived sink overrides only what it serves.
//
// Owner: always a shared pointer (the server's client table, the distributor's entry, the
// sink's own timer). Threads: any; the base takes no lock. The handler, the state word and
// the stop reason are atomic, since events of one session arrive on several threads. The
// identifiers are set at construction (the stream id also by set_stream, which nothing in
// the server calls) and read through references valid while the caller holds the sink.
class data_sink : public std::enable_shared_from_this<data_sink> {
 public:
  // The state word.
  static constexpr int32_t kIdle = 0;     // before start, and once the session has failed
  static constexpr int32_t kRunning = 3;  // set by the derived sink's start

  data_sink(data_sink_handler* handler, const node_guid& id, const stream_guid& stream,
            const session_guid& session);
  virtual ~data_sink();

  data_sink(const data_sink&) = delete;
  data_sink& operator=(const data_sink&) = delete;

  virtual int get_type() = 0;
  virtual bool start() { return true; }
  virtual bool stop() { return true; }
  virtual void set_handler(data_sink_handler* h) { m_handler.store(h); }
  virtual bool set_source_info(SourceInfo* info, uint32_t value) { return true; }

  virtual const node_guid& get_id() const { return m_id; }
  virtual const stream_guid& get_org_source_id() const { return m_org_source_id; }
  virtual const stream_guid& get_stream_id() const { return m_stream_id; }
  virtual const session_guid& get_session_id() const { return m_session_id; }

  // The live path; the packet is never taken.
  virtual bool send_data(CBuffer* packet, uint32_t value, uint32_t timestamp, uint32_t value2,
                         bool resume, bool flag, uint32_t source_token) {
    return true;
  }
  // The distributor's path: false means the packet did not go out now and is offered again.
  virtual bool send_data(CBuffer* packet, uint32_t sequence, std::shared_ptr<Ticks> clock,
                         bool resume, bool flag) {
    return true;
  }

  // The distributor's pump thread around one work() of the sink's source: what the sink
  // sends meanwhile is gathered in `batch` (the thread's) and leaves at end_batch, in one
  // system call where the kernel allows. Outside such a pair every packet leaves at once.
  virtual void begin_batch(datagram_batch& batch) {}
  virtual void end_batch() {}
  // Set by the pump thread that runs the sink: a sink calls `wake` (from any thread) when
  // it has something to send that no source's time would wake the thread for.
  virtual void set_wake(std::function<void()> wake) {}
  // When the sink holds something to send that only a pass of its source's work() will send
  // (packets asked for again, packets the kernel refused): the milliseconds until it may go
  // (0: now), which its thread sleeps at most; kNothingPending when it holds nothing.
  static constexpr int64_t kNothingPending = -1;
  virtual int64_t pending_send_ms() { return kNothingPending; }
  // Whether the sink takes no packet until its receiver is heard from (it has sent what it
  // may before that); it wakes its thread when it is, so its source's time wakes no one.
  virtual bool waits_for_receiver() { return false; }

  // Defaults: zero what is asked for and answer false.
  virtual bool get_qos_settings(QoSSettings& s);
  virtual bool get_send_stats(NetSendStats* net, ArqSendStats* arq, int* limit, int* send_rate);
  virtual bool get_recv_stats(NetRecvStats* net, ArqRecvStats* arq);
  virtual bool get_recovery_histogram(std::vector<uint16_t>& histogram, unsigned int& latency) {
    return false;
  }
  virtual int life_time() { return 0; }
  virtual bool set_server(std::string address) { return false; }
  // Gives the session up for a new request that needs its slot or its node id: true when
  // nothing was ever heard from its receiver, 1.5 s after its start or later (its stop
  // reason is then a time-out's); the caller removes it. False, changing nothing, for a
  // session whose receiver was heard, or a younger one.
  virtual bool give_way() { return false; }
  // Tells the receiver that the session ends; the caller stops the sink afterwards.
  virtual bool disconnect(v2StopReason reason) { return false; }
  virtual bool set_stream(const stream_guid& id) {
    m_stream_id = id;
    return true;
  }
  virtual void get_addr(std::string& address, unsigned short& port) {}
  virtual bool configure_multicast(std::string group, unsigned short port) { return false; }
  virtual bool stop_multicast() { return false; }
  virtual bool set_old_data_provider(old_data_provider* p) { return true; }
  // The session's maximal packet rate follows a new source (a migration's cut-over).
  virtual void set_max_packet_rate(uint16_t max_packet_rate) {}

  data_sink_handler* handler() const { return m_handler.load(); }
  int32_t state() const { return m_state.load(); }
  // Why the session ended, as the sink recorded it (0 while it runs); read by nothing but
  // the pages and tests.
  int32_t stop_reason() const { return m_stop_reason.load(); }

 protected:
  std::atomic<data_sink_handler*> m_handler;
  std::atomic<int32_t> m_state{kIdle};
  std::atomic<int32_t> m_stop_reason{0};
  const node_guid m_id;
  stream_guid m_stream_id;
  const session_guid m_session_id;
  const stream_guid m_org_source_id;
};

#endif
