#ifndef RELAYKEEPER_SERVER_SERVER_STANDALONE_H
#define RELAYKEEPER_SERVER_SERVER_STANDALONE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/system/error_code.hpp>

#include "config/authorization_setting.h"
#include "config/cluster_setting.h"
#include "config/db_setting.h"
#include "config/limits_setting.h"
#include "config/logging_setting.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "server/server_limits.h"
#include "server/authentication_handler.h"
#include "server/cluster_info_handler.h"
#include "server/migration_worker.h"
#include "server/server_interface.h"
#include "server/vod_path_resolver.h"
#include "session/download_acceptor.h"
#include "session/download_acceptor_handler.h"
#include "session/download_sink_handler.h"
#include "session/pull_acceptor.h"
#include "session/pull_acceptor_handler.h"
#include "transport/datagram_batch.h"
#include "vod/ts_index_cache.h"
#include "vod/vod_distributor_handler.h"

class CBufferPool;
class Ticks;
class acceptors_interface;
class data_sink;
class file_vod_source;
class network_sink;
class vod_distributor;

// The 90 kHz clock of the media time stamps; every server construction replaces it.
extern std::shared_ptr<Ticks> g_ticks;

// The one server object: the table of connected clients and the counters the pages read,
// the request front on the public ports with the pull and download acceptors, the
// distributor that plays the files, the receive-buffer pool, a 5 s monitor and the
// reactions to setting changes. It admits and removes clients, forwards their playback
// commands and answers the administration pages.
//
// Owner: a shared pointer made by the command driver. Settings subscribers and timers hold
// it weakly, so it ends with its owner.
// Threads: main (construction, set_settings, start, stop); I/O pool (requests, session and
// distributor events, the monitor); pump threads (on_vod_migrated, on_vod_migration_queued);
// the migration worker (migrate_client for the sessions' migration requests, which opens
// files and waits for pump threads); HTTP (queries, settings subscribers).
// Locks, in order: m_mutex (the client table, the counters, m_acceptors, m_vod_distributor,
// m_start_failure) -> a sink's own lock or the distributor's -> a pump thread's queue lock.
// m_table_mutex is innermost and covers only lookups and changes of the table and of
// m_vod_distributor: every change of those holds both locks, and the playback forwards,
// which sinks call with their own lock held, take m_table_mutex alone. Nothing is joined, no
// file is opened and no pump thread is waited for (a migration is placed on its pump thread)
// while m_mutex is held. The members carry these rules as annotations, which clang checks:
// the table and m_vod_distributor are guarded by both locks, and the reads under one lock
// alone go through clients(), current_distributor() and distributor_for. Files are indexed
// through m_indexes with no lock of the server held; its own lock is innermost.
class server_standalone : public std::enable_shared_from_this<server_standalone>,
                          public server_interface,
                          public pull_acceptor_handler,
                          public download_acceptor_handler,
                          public authentication_handler,
                          public download_sink_handler,
                          public vod_distributor_handler,
                          public cluster_info_handler {
 public:
  struct server_client {
    std::shared_ptr<data_sink> sink;
    // The client's file: the one a pending migration moves it to, else the one it plays.
    std::shared_ptr<file_vod_source> source;
    stream_guid org_source_id;
    bool vod = true;

    node_guid id() const;
    stream_guid stream_id() const;
  };
  struct id_idx {};
  struct source_id_idx {};
  struct source_idx {};
  using client_table = boost::multi_index_container<
      server_client,
      boost::multi_index::indexed_by<
          boost::multi_index::sequenced<>,
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<id_idx>,
              boost::multi_index::const_mem_fun<server_client, node_guid, &server_client::id>>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<source_id_idx>,
              boost::multi_index::const_mem_fun<server_client, stream_guid,
                                                &server_client::stream_id>>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<source_idx>,
              boost::multi_index::member<server_client, std::shared_ptr<file_vod_source>,
                                         &server_client::source>>>>;

  explicit server_standalone(vod_path_resolver resolver = vod_path_resolver());
  ~server_standalone() override;

  // server_interface
  bool set_settings(settings* s) override;
  bool need_restart() override { return m_need_restart; }
  bool startup_ok() override { return !m_start_failed; }
  bool list_interfaces(std::vector<server_network_interface>& v) override;
  bool list_sources(std::vector<server_stream_info>& v) override { return true; }
  void list_clients(std::vector<server_client_info>& v) override;
  void list_clients(stream_guid stream, std::vector<server_client_info>& v) override;
  bool list_cluster_info(std::set<cluster_node>& nodes) override { return false; }
  void server_stats(server_info* info) override;
  bool source_stats(const stream_guid& stream, server_source_stats* stats) override {
    return true;
  }
  bool client_stats(const node_guid& id, server_client_stats* stats) override;
  bool client_stats(std::shared_ptr<data_sink> sink, server_client_stats* stats);
  bool client_recovery_histogram(const node_guid& id, std::vector<unsigned short>& histogram,
                                 unsigned int& span) override;
  kill_result kill_client(node_guid id) override;
  bool have_vod() override;

  // Life cycle. start always answers true; a port that does not open is an events-log line.
  // The sessions' batched sends go the best way the kernel takes, held down to `send_cap`
  // where the operator named one.
  virtual bool start(const std::string& program_path,
                     std::optional<datagram_batch::mode> send_cap = std::nullopt);
  virtual void stop();
  // Why the started server cannot serve: public ports were configured and none opened.
  // Empty when it can serve (also when no public port is configured).
  std::string start_failure();

  // pull_acceptor_handler: this server has no live channels.
  pull_acceptor_error on_pull_request(pull_request_info& info,
                                      pull_request_reply& reply) override;
  void on_pull_accepted(std::shared_ptr<pull_sink> sink) override {}
  bool pull_source_exists(const stream_guid& stream) override { return false; }

  // download_acceptor_handler
  download_acceptor_error on_download_request(const download_request_info& info,
                                              download_request_reply& reply) override;
  void on_download_accepted(std::shared_ptr<download_sink> sink) override;
  bool download_source_exist(const std::string& path) override;

  void authentication_finished(node_guid client, AuthenticationStatus status) override;
  bool vod_file_check(const std::filesystem::path& path) override;

  // Sink events.
  bool on_data_sink_seek(std::shared_ptr<data_sink> sink, float position) override;
  bool on_data_sink_seek_by_bytes(std::shared_ptr<data_sink> sink, int64_t position) override;
  bool on_data_sink_pause(std::shared_ptr<data_sink> sink) override;
  bool on_data_sink_resume(std::shared_ptr<data_sink> sink) override;
  bool on_data_sink_setrate(std::shared_ptr<data_sink> sink, float rate, int32_t value) override;
  void on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) override;
  // Answered from the migration worker: see migrate_client. Not taken while the session's
  // last request is in work there, or while the worker has as many as it takes.
  bool on_data_sink_migrate(std::shared_ptr<data_sink> sink, uint32_t position,
                            const std::string& name, bool cut_at_new_position, int32_t bit_rate,
                            int32_t, migrate_answer answer) override;
  // The work of a migration request on the caller's thread: a new bit rate for the file the
  // client plays or is about to, or a move to another file, opened (its index loaded) and
  // placed on the client's pump thread, which it waits for. No lock held.
  bool migrate_client(const std::shared_ptr<data_sink>& sink, uint32_t position,
                      const std::string& name, bool cut_at_new_position, int32_t bit_rate,
                      uint32_t& interval, uint32_t& ssrc);
  void on_vod_sink_flowcontrol(std::shared_ptr<network_sink> sink, int sequence) override;

  // Distributor reports.
  void on_vod_failed(std::shared_ptr<file_vod_source> source) override;
  void on_vod_migrated(std::shared_ptr<data_sink> sink,
                       std::shared_ptr<file_vod_source> source) override;
  void on_vod_migration_queued(std::shared_ptr<data_sink> sink,
                               std::shared_ptr<file_vod_source> target) override;

  // Takes the client of this sink out of the table, the distributor and its session, and
  // adds its statistics to the totals. Always true.
  virtual bool internal_remove_client(std::shared_ptr<data_sink> sink) EXCLUDES(m_mutex);
  void monitor_status(const boost::system::error_code& error) EXCLUDES(m_mutex);

 private:
  // The sink of the connected client with that id, or null.
  std::shared_ptr<data_sink> getClientByID(const node_guid& id) REQUIRES(m_mutex);
  // A session that has never heard from its receiver gives up its slot, or its node id, to
  // a new request (see receiver_contact): true when this one did; the caller removes it.
  static bool gives_way(const std::shared_ptr<data_sink>& sink);
  // The oldest client that gave way, or null when every one has heard from its receiver.
  std::shared_ptr<data_sink> oldest_giving_way() REQUIRES(m_mutex);
  // Every change of the table and of the distributor pointer holds both locks, so a read
  // needs only one: these are the reads under m_mutex alone, which the analysis, knowing a
  // member guarded by both, would refuse.
  const client_table& clients() const REQUIRES(m_mutex) NO_THREAD_SAFETY_ANALYSIS;
  const std::shared_ptr<vod_distributor>& current_distributor() const
      REQUIRES(m_mutex) NO_THREAD_SAFETY_ANALYSIS;
  using client_by_id = client_table::index<id_idx>::type::const_iterator;
  // The client `sink` serves, or the id index's end: a sink that ended, or one a newer
  // session of its node id replaced, is not the table's any more.
  client_by_id find_client(const data_sink& sink) const REQUIRES(m_mutex);

  template <class T>
  void force_restart(const T&) {
    m_need_restart = true;
  }
  void logging_update(const logging_setting& record);
  void limits_update(const limits_setting& record);
  void auth_update(const authorization_setting& record);
  void db_update(const db_setting& record) {}
  void cluster_update(const cluster_setting& record) {}
  void cluster_remove(const cluster_setting& record) {}
  void subscribe();

  void grow_pools(uint32_t clients) REQUIRES(m_mutex);
  // Says when LIMITS CLIENTS is above what the server can serve.
  static void check_clients_limit(const char* operation, uint32_t clients);
  // How the sessions' batches go: what the kernel takes, held down to `cap`; logged.
  static datagram_batch::mode send_mode(std::optional<datagram_batch::mode> cap);
  // Counts the sessions the open files leave room for, with the public sockets open; says
  // when that is fewer than LIMITS CLIENTS.
  void count_descriptor_room(uint32_t clients) REQUIRES(m_mutex);
  void arm_monitor() REQUIRES(m_mutex);
  void connect_sink(std::shared_ptr<data_sink> sink) REQUIRES(m_mutex);
  void post_removal(std::shared_ptr<data_sink> sink);
  // The distributor of a connected video-on-demand client, or null. Reads the table and the
  // distributor pointer under m_table_mutex alone, as the clients() reads do under m_mutex.
  std::shared_ptr<vod_distributor> distributor_for(const std::shared_ptr<data_sink>& sink)
      EXCLUDES(m_table_mutex) NO_THREAD_SAFETY_ANALYSIS;
  // The two cases of a migration request: a new bit rate for the client's file, and a move
  // to another file (queued on the client's pump thread). No lock held.
  bool change_bit_rate(const std::shared_ptr<data_sink>& sink,
                       const std::shared_ptr<file_vod_source>& named,
                       vod_distributor& distributor, int32_t bit_rate, uint32_t& interval);
  bool move_to_file(const std::shared_ptr<data_sink>& sink,
                    const std::shared_ptr<file_vod_source>& named, vod_distributor& distributor,
                    const std::filesystem::path& path, uint32_t position,
                    bool cut_at_new_position, int32_t bit_rate, uint32_t& interval,
                    uint32_t& ssrc);
  download_acceptor_error open_source(const download_request_info& info,
                                      std::shared_ptr<file_vod_source>& source);
  // The client's table entry names `source`; `playing`: it plays it now, and the session's
  // maximal packet rate follows it.
  void record_source(const std::shared_ptr<data_sink>& sink,
                     std::shared_ptr<file_vod_source> source, bool playing) EXCLUDES(m_mutex);
  // The maximal packet rate a session on this source is granted, as at admission.
  static uint16_t session_max_packet_rate(file_vod_source& source);
  void fill_client_info(data_sink& sink, server_client_info& info);

  mutex m_mutex ACQUIRED_BEFORE(m_table_mutex);
  mutex m_table_mutex;
  std::atomic<bool> m_start_failed{false};
  std::atomic<bool> m_need_restart{false};
  std::atomic<bool> m_stopped{true};
  uint32_t m_peak_clients GUARDED_BY(m_mutex) = 0;
  uint32_t m_longest_session GUARDED_BY(m_mutex) = 0;
  uint32_t m_accepted_clients GUARDED_BY(m_mutex) = 0;
  uint64_t m_total_session_time GUARDED_BY(m_mutex) = 0;
  uint32_t m_remote_out_bitrate GUARDED_BY(m_mutex) = 0;
  uint32_t m_remote_in_bitrate GUARDED_BY(m_mutex) = 0;
  uint32_t m_local_out_bitrate GUARDED_BY(m_mutex) = 0;
  uint32_t m_local_in_bitrate GUARDED_BY(m_mutex) = 0;
  uint64_t m_kbytes_sent GUARDED_BY(m_mutex) = 0;
  uint64_t m_removed_kbytes_sent GUARDED_BY(m_mutex) = 0;
  uint64_t m_kbytes_received GUARDED_BY(m_mutex) = 0;
  std::vector<uint16_t> m_public_ports GUARDED_BY(m_mutex);
  std::string m_start_failure GUARDED_BY(m_mutex);
  // The sessions the limit on open files leaves room for, counted at start.
  uint32_t m_descriptor_sessions GUARDED_BY(m_mutex) = server_limits::kMaxClients;
  pull_acceptor m_pull_acceptor;
  std::shared_ptr<vod_distributor> m_vod_distributor GUARDED_BY(m_mutex)
      GUARDED_BY(m_table_mutex);
  // Made by set_settings, before start.
  std::shared_ptr<CBufferPool> m_buffer_pool;
  std::shared_ptr<CBufferPool> m_answer_pool;  // the request front's answers
  std::shared_ptr<acceptors_interface> m_acceptors GUARDED_BY(m_mutex);
  download_acceptor m_download_acceptor;
  // UTC, as the pages show it.
  boost::posix_time::ptime m_start_time GUARDED_BY(m_mutex);
  // Monotonic microseconds: the up time runs from here.
  int64_t m_start_clock GUARDED_BY(m_mutex) = 0;
  boost::asio::steady_timer m_monitor_timer GUARDED_BY(m_mutex);
  client_table m_clients GUARDED_BY(m_mutex) GUARDED_BY(m_table_mutex);
  const vod_path_resolver m_resolver;
  // The indexes of the files streamed, shared among the sessions of each file.
  ts_index_cache m_indexes;
  // Runs migrate_client for the sessions' requests; last, so that it ends first.
  migration_worker m_migrations;
};

#endif
