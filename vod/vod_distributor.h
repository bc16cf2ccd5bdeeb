#ifndef RELAYKEEPER_VOD_VOD_DISTRIBUTOR_H
#define RELAYKEEPER_VOD_VOD_DISTRIBUTOR_H

#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/mutex.h"
#include "core/thread_annotations.h"

class Ticks;
class data_sink;
class file_vod_source;
class vod_distributor_handler;

// Drives the playback of every video-on-demand client on a fixed set of pump threads. Each
// client is a sink with the file source that feeds it, joined by a client link that lives
// on one pump thread; every playback command for the client is queued to that thread, so a
// client's source and link are only ever driven by their own thread.
//
// Owner: the server object. Threads: start, stop and the destructor on the main thread;
// add, remove and the per-client operations on any thread (I/O pool, HTTP server).
// Lock order: (the server's lock) -> m_mutex -> a pump thread's queue lock. m_mutex guards
// the thread list and the client set, and in each client link the play rate last asked for,
// the source it was queued to and the change of source; no sink is called under it. The
// pump threads take no lock while they pump, and stop joins them with no lock held, so a
// pump thread waiting for the server's lock (a migration report) never blocks the stop. migrate_sink waits for the client's pump
// thread, so it is called with none of these locks held, nor the sink's.
class vod_distributor {
 public:
  class vod_distributor_thread;
  class vod_distributor_internal;

  // What became of a migration asked for with migrate_sink.
  enum class migration_result {
    queued,            // the client switches when its file reaches the leave position
    not_a_client,      // the sink is not a client (or its thread ended first)
    position_unknown,  // the number names a packet of a file no longer kept
    seek_refused,      // the new file has no such time
  };

  vod_distributor(vod_distributor_handler* handler, std::shared_ptr<Ticks> ticks,
                  boost::asio::io_context& io_service);
  virtual ~vod_distributor();

  vod_distributor(const vod_distributor&) = delete;
  vod_distributor& operator=(const vod_distributor&) = delete;

  // Starts n pump threads; threads of an earlier start end first, as in stop. Always true.
  bool start(int n);
  // Ends every pump thread; the clients still held are dropped (their links deleted, which
  // releases their sinks and sources). Always true.
  bool stop();

  // The client goes to the thread with the fewest clients (the first of them on a tie).
  // false when the sink is already a client or there is no thread.
  bool add(std::shared_ptr<data_sink> sink, std::shared_ptr<file_vod_source> source);
  // The link is pumped until its thread runs the removal, which deletes it.
  bool remove(std::shared_ptr<data_sink> sink);

  // Per-client commands: true when queued to the client's thread, false (with a warning)
  // when the sink is not a client. They act on the client's current source when they run,
  // set_max_bitrate on the source it names.
  bool seek(std::shared_ptr<data_sink> sink, float percent);
  bool seek_by_bytes(std::shared_ptr<data_sink> sink, long long position);
  bool pause(std::shared_ptr<data_sink> sink);
  bool resume(std::shared_ptr<data_sink> sink);
  bool set_rate(std::shared_ptr<data_sink> sink, float rate, int);
  void set_flow_control_flag(std::shared_ptr<data_sink> sink, int flag);
  void set_max_bitrate(std::shared_ptr<data_sink> sink, std::shared_ptr<file_vod_source> source,
                       int bit_rate);
  // Moves the client to `target` (set up, not yet positioned) at the time of the packet it
  // numbered `sequence`, as the client link's migrate_at. Placed on the client's pump thread,
  // where the numbering is known; waits for it there, so the caller must hold no lock that
  // the pump thread may take (the server's, the distributor's, the sink's).
  migration_result migrate_sink(std::shared_ptr<data_sink> sink,
                                std::shared_ptr<file_vod_source> target, uint32_t sequence,
                                bool cut_at_new_position);

  // The source the client plays now (not a pending migration's target); null when the sink
  // is not a client.
  std::shared_ptr<file_vod_source> playing_source(const std::shared_ptr<data_sink>& sink) const;

  // Number of pump threads, and of clients on each (what placement balances).
  std::vector<int> thread_loads() const;

 private:
  // The link of a sink, or null after a warning made of `warning` and the sink's id.
  vod_distributor_internal* find(const std::shared_ptr<data_sink>& sink, const char* warning)
      REQUIRES(m_mutex);
  void end_threads(std::vector<std::shared_ptr<vod_distributor_thread>> threads);

  vod_distributor_handler* m_handler;
  // The links name it, for the members of theirs it guards, through their distributor.
  mutable mutex m_mutex;
  std::shared_ptr<Ticks> m_ticks;
  boost::asio::io_context& m_io_service;
  std::vector<std::shared_ptr<vod_distributor_thread>> m_threads GUARDED_BY(m_mutex);
  // Links by the identity of their sink; not owned (the links belong to their threads).
  std::unordered_map<const data_sink*, vod_distributor_internal*> m_clients GUARDED_BY(m_mutex);
};

#endif
