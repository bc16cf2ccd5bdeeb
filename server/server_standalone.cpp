/*
 * Admits clients that ask for a file, hands their sessions to the distributor that plays it, and
 * keeps one table of them for removal, migration and the pages' queries. set_settings comes first,
 * then start; a request passes on_download_request, which enters the session in the table, and
 * on_download_accepted, which gives it to the distributor, until internal_remove_client or stop
 * takes it out. m_mutex guards the table and the totals; a change to the table or the distributor
 * pointer also takes m_table_mutex, in that order, so either lock is enough to read them. Files
 * are opened with neither held.
 */
#include "server/server_standalone.h"

#include <chrono>
#include <exception>
#include <new>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "config/id_setting.h"
#include "config/localts_client_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/settings.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/OS.h"
#include "core/TimeUtils.h"
#include "core/Ticks.h"
#include "core/events_log.h"
#include "core/io_thread_pool.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "server/logging_setup.h"
#include "server/server_limits.h"
#include "session/acceptors_interface.h"
#include "transport/UDPNetwork.h"
#include "session/download_sink.h"
#include "session/network_sink.h"
#include "session/packet_rate.h"
#include "vod/file_vod_source.h"
#include "vod/vod_distributor.h"

// Empty until a server is constructed; start passes it on to the distributor.
std::shared_ptr<Ticks> g_ticks;

static_assert(server_limits::kMaxClients == UDPNetwork::kMaxHandlers,
              "every client's session needs its endpoint registered");

namespace {

constexpr unsigned long kBufferSize = 1452;
// The bit rates and the kilobyte total in server_stats come from the last monitor pass, so they
// can be about this old.
constexpr auto kMonitorPeriod = std::chrono::seconds(5);

boost::asio::io_context& io_service() { return io_thread_pool::instance()->get_service(); }

// Rounds to the nearest: 1499 bit/s shows as 1 kbit/s and 1500 as 2.
uint32_t kbit(uint32_t bit_rate) { return (bit_rate + 500) / 1000; }

// Registers member `fn` of the server for changes of T; the registry holds the server
// weakly, so a subscriber outliving the server does nothing.
template <class T>
void subscribe_to(subscriber_list<T>& list, const std::weak_ptr<server_standalone>& self,
                  void (server_standalone::*fn)(const T&)) {
  // lock() also keeps the server alive for the length of the call, so it cannot be destroyed under
  // a running handler.
  list.push_back([self, fn](const T& record) {
    if (const auto server = self.lock()) ((*server).*fn)(record);
  });
}

// Registers `fn` for both the addition and the change of a T record.
template <class T>
void subscribe_to_changes(const std::weak_ptr<server_standalone>& self,
                          void (server_standalone::*fn)(const T&)) {
  // Addition, change and removal are separate lists; a record whose removal matters has to be
  // subscribed to that list as well, as subscribe does for the cluster section.
  subscribe_to(settings::get_add_handlers<T>(), self, fn);
  subscribe_to(settings::get_update_handlers<T>(), self, fn);
}

}  // namespace

// Read from the sink at each call; the record holds no copy of its own that could differ.
node_guid server_standalone::server_client::id() const { return sink->get_id(); }

stream_guid server_standalone::server_client::stream_id() const { return sink->get_stream_id(); }

// The acceptors receive `this` while the object is still being built, which is harmless as long as
// they are not registered before start. Subscribing has to wait for set_settings: weak_from_this
// gives an empty pointer until a shared_ptr owns the object.
server_standalone::server_standalone(vod_path_resolver resolver)
    : m_pull_acceptor(this, io_service(), true, false),
      m_download_acceptor(this, io_service(), true, false),
      m_monitor_timer(io_service()),
      m_resolver(std::move(resolver)) {
  g_ticks = std::make_shared<Ticks>(90000);
}

server_standalone::~server_standalone() {
  m_migrations.stop();  // its jobs call into the server
  stop();
  // The pools are let go after stop has ended the sessions and the acceptors that share them.
  m_buffer_pool.reset();
  m_answer_pool.reset();
}

// Must be called on an object a shared_ptr already owns, or the handlers get an empty weak pointer
// and do nothing. The pools are made here with no buffers; start sizes them once it knows the
// client limit and the ports. When the base class refuses, neither pools nor subscriptions exist.
bool server_standalone::set_settings(settings* s) {
  if (!server_interface::set_settings(s)) return false;
  m_buffer_pool = std::make_shared<CBufferPool>(kBufferSize, 0);
  m_answer_pool = std::make_shared<CBufferPool>(kBufferSize, 0);
  subscribe();
  return true;
}

// start is where the public ports, the local address and the thread count are read, so a change to
// one of those sections goes to force_restart. The limits and the video-on-demand section are read
// afresh for each request and take effect from the next one.
void server_standalone::subscribe() {
  const std::weak_ptr<server_standalone> self = weak_from_this();
  subscribe_to_changes<id_setting>(self, &server_standalone::force_restart<id_setting>);
  subscribe_to_changes<webserver_setting>(self,
                                          &server_standalone::force_restart<webserver_setting>);
  subscribe_to_changes<public_interface_setting>(
      self, &server_standalone::force_restart<public_interface_setting>);
  subscribe_to_changes<private_interface_setting>(
      self, &server_standalone::force_restart<private_interface_setting>);
  subscribe_to_changes<threads_setting>(self, &server_standalone::force_restart<threads_setting>);
  subscribe_to_changes<logging_setting>(self, &server_standalone::logging_update);
  // The first LIMITS section ever added warns of nothing: only changes are watched.
  subscribe_to<limits_setting>(settings::get_update_handlers<limits_setting>(), self,
                               &server_standalone::limits_update);
  subscribe_to_changes<authorization_setting>(self, &server_standalone::auth_update);
  subscribe_to_changes<db_setting>(self, &server_standalone::db_update);
  subscribe_to_changes<cluster_setting>(self, &server_standalone::cluster_update);
  subscribe_to<cluster_setting>(settings::get_remove_handlers<cluster_setting>(), self,
                                &server_standalone::cluster_remove);
}

void server_standalone::logging_update(const logging_setting& record) {
  apply_logging_setting(record, false);
}

// Only warns. Admission reads the limit itself, so with 40 clients connected and the limit lowered
// to 30 nobody is disconnected here, but the next request finds no room unless enough sessions
// give way.
void server_standalone::limits_update(const limits_setting& record) {
  check_clients_limit("limits_update", record.clients);
  mutex_lock lock(m_mutex);
  if (record.clients < clients().size())
    events_log::instance()->add_event("Limits - warning - over new clients limit");
}

void server_standalone::auth_update(const authorization_setting&) { mutex_lock lock(m_mutex); }

// Returns true even when ports fail to open: the trouble is left in m_start_failed, and in
// m_start_failure when not a single port could be opened, so the administration side can still
// come up and show it.
bool server_standalone::start(const std::string& program_path,
                              std::optional<datagram_batch::mode> send_cap) {
  // Held to the end. Requests can arrive as soon as the ports open, and on_download_request waits
  // for this lock, so it finds the descriptor count and the distributor in place.
  mutex_lock lock(m_mutex);
  m_start_time = boost::posix_time::from_time_t(0) +
                 boost::posix_time::microseconds(Utils::TimeUtils::utcMicroseconds());
  // The wall clock above is for display; the up time is the difference from this counter.
  m_start_clock = Utils::TimeUtils::queryPerformanceCounter();
  m_stopped = false;
  const limits_setting limits = settings::give<limits_setting>();
  const public_interface_setting public_interface = settings::give<public_interface_setting>();
  // Ports that are already set stay, so a second start opens the same ones even if the section has
  // changed since.
  if (m_public_ports.empty()) m_public_ports = public_interface.ports;
  check_clients_limit("start", limits.clients);
  // Needs m_public_ports, whose number enters the pool size, and has to come before the acceptors
  // are given the pools.
  grow_pools(limits.clients);

  // One figure, held to 1 to 64, serves both the acceptors' network and the distributor.
  const int threads = server_limits::thread_count(settings::give<threads_setting>().vod);
  m_acceptors = std::make_shared<acceptors_interface>(io_service(), m_buffer_pool, m_answer_pool);
  // Both handlers are registered before the ports open, so the first request already finds them.
  m_acceptors->add_handler(&m_pull_acceptor);
  m_acceptors->add_handler(&m_download_acceptor);
  if (!m_acceptors->start(m_public_ports, public_interface.local_ip,
                          static_cast<unsigned>(threads), send_mode(send_cap))) {
    events_log::instance()->add_event("Startup - Failed opening some public ports.");
    m_start_failed = true;
    const auto network = m_acceptors->network();
    // A port of 0 in the first place means that no port opened; one open port is enough to go on
    // with only the log line and the event.
    if (!network || network->getPort(0) == 0) {
      m_start_failure = "no public port could be opened (" +
                        (network ? network->start_error() : std::string("no network")) + ")";
      RK_LOG(4) << "server_standalone::start - " << m_start_failure
                << ": no client can reach this server" << std::endl;
    } else {
      RK_LOG(4) << "server_standalone::start - some public ports could not be opened"
                << std::endl;
    }
  }

  // Counted after the ports are open, so that their sockets are among the descriptors in use, and
  // before the first session can be admitted.
  count_descriptor_room(limits.clients);

  auto distributor = std::make_shared<vod_distributor>(this, g_ticks, io_service());
  // Started before it is published below: a playback command reads the pointer under m_table_mutex
  // alone and must not meet a distributor that is not running yet.
  distributor->start(threads);
  {
    mutex_lock table(m_table_mutex);
    m_vod_distributor = std::move(distributor);
  }
  arm_monitor();
  return true;
}

// Probes what the kernel supports, then holds that to the cap the caller gave, if there is one.
// Both are logged, so a mode lowered by the cap can be told from one the kernel does not offer.
datagram_batch::mode server_standalone::send_mode(std::optional<datagram_batch::mode> cap) {
  const datagram_batch::mode found = datagram_batch::probe();
  const datagram_batch::mode how = datagram_batch::held_to(found, cap);
  RK_LOG(2) << "server_standalone::start - media leave as " << datagram_batch::name(how)
            << " (the kernel takes " << datagram_batch::name(found) << ")" << std::endl;
  return how;
}

// Empty unless start found no open port at all; a partial failure leaves no text here.
std::string server_standalone::start_failure() {
  mutex_lock lock(m_mutex);
  return m_start_failure;
}

// Warns without changing the figure, since admission applies the bound itself: LIMITS CLIENTS 2000
// is logged here and 1024 are admitted. The operation name only tells the start and a later change
// apart in the log.
void server_standalone::check_clients_limit(const char* operation, uint32_t clients) {
  if (clients <= server_limits::kMaxClients) return;
  RK_LOG(3) << "server_standalone::" << operation << " - LIMITS CLIENTS " << clients
            << " is more than the server can tell apart: at most " << server_limits::kMaxClients
            << " clients are admitted" << std::endl;
}

// Works out how many sessions the open-file limit leaves room for, and warns when that is what
// will hold admission back. With a limit of 1024, 20 descriptors in use and the reserve of 128,
// 876 sessions fit: LIMITS CLIENTS 500 passes quietly, 1000 is logged.
void server_standalone::count_descriptor_room(uint32_t clients) {
  const int64_t limit = Utils::OS::DescriptorLimit();
  m_descriptor_sessions = server_limits::descriptor_sessions(limit, Utils::OS::OpenDescriptors());
  if (m_descriptor_sessions >= server_limits::usable_clients(clients)) return;
  RK_LOG(3) << "server_standalone::start - open files are limited to " << limit
            << " (ulimit -n): at most " << m_descriptor_sessions
            << " clients are admitted, not the " << clients << " of LIMITS CLIENTS" << std::endl;
}

// Sizes both pools for the client limit. For 100 clients and 2 ports the buffer pool wants 100 *
// 64 + 2 * 24 = 6448 buffers of 1452 bytes, a little over 9 MB. A pool that comes out smaller does
// not stop the start.
void server_standalone::grow_pools(uint32_t clients) {
  const struct {
    CBufferPool& pool;
    unsigned long wanted;
    const char* name;
  } pools[] = {
      {*m_buffer_pool, server_limits::pool_buffers(clients, m_public_ports.size()), "buffer"},
      {*m_answer_pool, server_limits::answer_buffers(clients), "answer"},
  };
  for (const auto& p : pools) {
    try {
      // A failed allocation is not passed on: the size check after it reports the shortfall, and
      // the server runs with the buffers it got.
      p.pool.set_size(p.wanted);
    } catch (const std::bad_alloc&) {
    }
    if (p.pool.size() < p.wanted) {
      RK_LOG(4) << "server_standalone::start - the " << p.name << " pool holds " << p.pool.size()
                << " of the " << p.wanted << " buffers wanted" << std::endl;
    }
  }
}

// The timer fires once per call, so monitor_status arms it again at its end. The handler holds the
// server weakly; a strong pointer would keep the server alive for as long as the timer keeps being
// armed.
void server_standalone::arm_monitor() {
  m_monitor_timer.expires_after(kMonitorPeriod);
  const std::weak_ptr<server_standalone> self = weak_from_this();
  m_monitor_timer.async_wait([self](const boost::system::error_code& error) {
    if (const auto server = self.lock()) server->monitor_status(error);
  });
}

// Rebuilds the traffic figures from the sessions' own statistics. An error, such as the
// cancellation in stop, ends the chain because the timer is not armed again.
void server_standalone::monitor_status(const boost::system::error_code& error) {
  if (error) return;
  mutex_lock lock(m_mutex);
  // A handler already queued when stop cancels the timer still arrives without an error; this
  // keeps it from arming the timer again.
  if (m_stopped) return;
  m_kbytes_received = 0;
  m_remote_in_bitrate = m_local_in_bitrate = 0;
  m_remote_out_bitrate = m_local_out_bitrate = 0;
  // Starts from what removed clients had sent, so the total does not fall when one leaves: with
  // 500 KB from ended sessions and two live ones at 200 and 300, it comes to 1000.
  m_kbytes_sent = m_removed_kbytes_sent;
  for (const server_client& client : clients()) {
    NetSendStats stats;
    // Type 0 counts towards the remote figures, every other type towards the local ones.
    client.sink->get_send_stats(&stats, nullptr, nullptr, nullptr);
    (client.sink->get_type() == 0 ? m_remote_out_bitrate : m_local_out_bitrate) += stats.bitrate;
    m_kbytes_sent += static_cast<int32_t>(stats.kbytes);
  }
  arm_monitor();
}

// Ends the sessions first, then the acceptors, then the distributor. The destructor calls it again
// after an explicit stop; by then the table is empty and the distributor pointer null, so those
// steps fall away.
void server_standalone::stop() {
  std::vector<std::shared_ptr<data_sink>> sinks;
  std::shared_ptr<vod_distributor> distributor;
  std::shared_ptr<acceptors_interface> acceptors;
  {
    // Only marked and emptied under the lock: a pump thread may be waiting for it to report
    // a migration, and the distributor's stop below joins that thread.
    mutex_lock lock(m_mutex);
    RK_LOG(4) << "server_standalone::stop - "
              << boost::posix_time::to_simple_string(
                     boost::posix_time::microsec_clock::universal_time())
              << std::endl;
    // Set under the same lock that empties the table: a request still opening its file sees the
    // flag when it takes the lock again and does not enter a session nobody would stop.
    m_stopped = true;
    m_monitor_timer.cancel();
    mutex_lock table(m_table_mutex);
    // The copies keep the sinks alive after the table is cleared, for the calls made below without
    // the lock.
    for (const server_client& client : m_clients) sinks.push_back(client.sink);
    m_clients.clear();
    distributor = std::move(m_vod_distributor);
    acceptors = m_acceptors;
  }
  for (const auto& sink : sinks) {
    // The receiver is told why before its session stops, while the acceptors' network is still up.
    sink->disconnect(V2_STOP_SERVER_STOPPING);
    RK_LOG(1) << "server_standalone::stop - stopping client, id=" << sink->get_id() << std::endl;
    sink->stop();
  }
  if (acceptors) acceptors->stop();
  if (distributor) distributor->stop();
}

// --- admission -------------------------------------------------------------------------

server_standalone::pull_acceptor_error server_standalone::on_pull_request(pull_request_info&,
                                                                          pull_request_reply&) {
  // Clients come in through on_download_request; a pull is refused without a look at the table.
  return pull_not_supported;
}

// Takes no lock itself. The caller holds m_mutex or m_table_mutex for as long as it uses the
// reference or an iterator from it.
const server_standalone::client_table& server_standalone::clients() const { return m_clients; }

// The same rule as for clients(): a caller that goes on after letting the lock go must copy the
// pointer first, as migrate_client does, because stop moves it away.
const std::shared_ptr<vod_distributor>& server_standalone::current_distributor() const {
  return m_vod_distributor;
}

// The caller holds m_mutex. The pointer returned keeps the session alive after the lock is
// released, but the session may have left the table by then.
std::shared_ptr<data_sink> server_standalone::getClientByID(const node_guid& id) {
  const auto& by_id = clients().get<id_idx>();
  const auto found = by_id.find(id);
  return found == by_id.end() ? nullptr : found->sink;
}

// Decides in this order: an older session with the same node id, the client limit, the open files,
// what the settings permit, and last the file itself. Success means the session is in the table
// with its source; playback waits for on_download_accepted.
download_acceptor_handler::download_acceptor_error server_standalone::on_download_request(
    const download_request_info& info, download_request_reply& reply) {
  if (m_stopped) return download_generic_error;
  const limits_setting limits = settings::give<limits_setting>();
  const vod_setting vod = settings::give<vod_setting>();
  {
    mutex_lock lock(m_mutex);
    // A node id may be in the table once. The same session number from the same address replaces
    // the old entry, and the port is not compared, so a request from a new port still matches.
    // Otherwise the old session has to give way, or the newcomer is refused.
    if (const std::shared_ptr<data_sink> old = getClientByID(info.node)) {
      std::string address;
      unsigned short port = 0;
      old->get_addr(address, port);
      if (old->get_session_id() == info.session && address == info.address) {
        RK_LOG_LIMITED(3,
                       "server_standalone::on_download_request - found prev client, removing...")
            << std::endl;
        // internal_remove_client takes m_mutex itself, so the lock is let go around the call. The
        // sink is held by the local pointer meanwhile.
        lock.unlock();
        internal_remove_client(old);
        lock.lock();
      } else if (gives_way(old)) {
        lock.unlock();
        internal_remove_client(old);
        lock.lock();
      } else {
        RK_LOG_LIMITED(3, "server_standalone::on_download_request - session id mistmatch id=")
            << info.node << " old session=" << old->get_session_id()
            << " new session=" << info.session << std::endl;
        return download_already_connected;
      }
    }
    // The size is read again on each turn, because the table can change while the lock is released
    // for a removal. A LIMITS CLIENTS of 0 with an empty table ends at once with download_full, as
    // there is no session to give way.
    while (clients().size() >= server_limits::usable_clients(limits.clients)) {
      const std::shared_ptr<data_sink> silent = oldest_giving_way();
      if (!silent) {
        RK_LOG_LIMITED(3, "server_standalone::on_download_request - no room") << std::endl;
        return download_full;
      }
      lock.unlock();
      internal_remove_client(silent);
      lock.lock();
    }
    // Past this, a session's file, or the web server's next connection, finds no descriptor.
    if (clients().size() >= m_descriptor_sessions) {
      RK_LOG_LIMITED(3, "server_standalone::on_download_request - no room in the open files")
          << ": " << m_descriptor_sessions << " clients hold what the limit (ulimit -n) leaves"
          << std::endl;
      return download_full;
    }
  }
  // Bit 2 of the setting permits downloads and bit 1 progressive playback: a value of 1 streams
  // but refuses downloads, 3 permits both.
  if (info.kind == V2_KIND_DOWNLOAD && !(vod.allow & 2)) {
    RK_LOG_LIMITED(3, "server_standalone::on_download_request - download not permitted")
        << std::endl;
    return download_not_supported;
  }
  if (info.kind == V2_KIND_PROGRESSIVE && !(vod.allow & 1)) {
    RK_LOG_LIMITED(3, "server_standalone::on_download_request - progressive not permitted")
        << std::endl;
    return download_not_supported;
  }

  // The file and its index are read without the server lock: sessions' events, the
  // monitor and the pages go on meanwhile. Requests come one at a time (the acceptor's
  // lock), so only removals and stop can change the table before it is taken again.
  std::shared_ptr<file_vod_source> source;
  const download_acceptor_error opened = open_source(info, source);
  if (opened != download_accepted) return opened;

  mutex_lock lock(m_mutex);
  // stop may have run while the file was being opened. Its copy of the table is already taken, so
  // a session entered now would be missed.
  if (m_stopped) return download_generic_error;
  if (!current_distributor()) {
    RK_LOG(4) << "server_standalone::on_download_request - vod distributor not present"
              << std::endl;
    return download_generic_error;
  }
  // Made only now: a refused request leaves no sink behind, and no sink's lines in the log.
  const std::shared_ptr<download_sink> sink = info.make_sink ? info.make_sink() : nullptr;
  if (!sink) return download_generic_error;
  {
    mutex_lock table(m_table_mutex);
    // Needs both locks, as playback commands look clients up under m_table_mutex alone.
    m_clients.push_back(server_client{sink, source, sink->get_org_source_id(), true});
  }
  ++m_accepted_clients;
  if (clients().size() > m_peak_clients) m_peak_clients = static_cast<uint32_t>(clients().size());
  // Set after the table entry, so that an event from the sink finds the record it belongs to.
  sink->set_handler(static_cast<download_sink_handler*>(this));

  reply.address.clear();
  reply.max_latency = static_cast<uint16_t>(info.qos.max_latency);
  reply.kind = info.kind;
  reply.max_packet_rate = static_cast<int32_t>(source->max_packet_rate());
  reply.reserved = 0;
  reply.file_size = static_cast<uint64_t>(source->get_size());
  reply.duration_ms = static_cast<uint32_t>(source->get_duration_ms());
  reply.transport_stream = info.kind == V2_KIND_PROGRESSIVE && source->ts_payload();
  // A file without an index has no interval to offer, and the reply says 0.
  reply.interval = source->indexed() ? static_cast<uint16_t>(source->get_interval()) : 0;
  return download_accepted;
}

// The sink itself decides whether it gives way; a refusal leaves the session as it was. After true
// the caller has to remove the session.
bool server_standalone::gives_way(const std::shared_ptr<data_sink>& sink) {
  if (!sink->give_way()) return false;
  // Any sender can make such a session, and then a new request that ends it.
  RK_LOG_LIMITED(3,
                 "server_standalone::on_download_request - a session that never heard from "
                 "its receiver gives way to a new request; id=")
      << sink->get_id() << std::endl;
  return true;
}

// Stops at the first session that agrees, so one call frees one place. The caller holds m_mutex
// and removes the session after letting it go.
std::shared_ptr<data_sink> server_standalone::oldest_giving_way() {
  // Oldest first: the longer a session has gone unheard, the less likely anyone is there.
  for (const server_client& client : clients()) {
    if (gives_way(client.sink)) return client.sink;
  }
  return nullptr;
}

// Resolves the path and prepares the file for the kind asked for. `source` may be set even when an
// error is returned, so callers go by the result and not by the pointer. It reads settings and
// files and must run without m_mutex.
download_acceptor_handler::download_acceptor_error server_standalone::open_source(
    const download_request_info& info, std::shared_ptr<file_vod_source>& source) {
  // VODBITRATE paces downloads; progressive playback uses the rate in the request. A setting of
  // 8000 gives 8000000 bit/s, and 0 falls back to 50000000.
  int32_t download_rate =
      server_limits::download_bit_rate(settings::give<limits_setting>().vodbitrate);
  if (download_rate <= 0) {
    RK_LOG_LIMITED(4,
                   "server_standalone::on_download_request - bad max_bitrate settings - using "
                   "50mbps.")
        << std::endl;
    download_rate = server_limits::kFallbackDownloadBitRate;
  }

  const resolved_vod_path file =
      m_resolver.resolve(info.path, settings::give<vod_setting>().path, true);
  // A refused path and a missing file get the same answer, so the client cannot tell which it was.
  if (file.status == resolved_vod_path::refused || file.status == resolved_vod_path::missing)
    return download_file_not_found;
  if (file.status == resolved_vod_path::not_regular) {
    RK_LOG_LIMITED(4, "server_standalone::on_download_request - path doesn't lead to a file")
        << std::endl;
    return download_file_not_found;
  }

  source = std::make_shared<file_vod_source>(file.path, nullptr);
  if (info.kind == V2_KIND_DOWNLOAD) {
    if (source->init_download(download_rate, -1)) return download_accepted;
    RK_LOG_LIMITED(4, "server_standalone::on_download_request - failed to init file for download")
        << std::endl;
    return download_generic_error;
  }
  if (info.kind == V2_KIND_PROGRESSIVE) {
    // The index comes through m_indexes, which migrations use as well.
    if (source->init_progressive(0, info.bit_rate, false, -1, &m_indexes))
      return download_accepted;
    RK_LOG_LIMITED(4, "server_standalone::on_download_request - failed to init file for streaming")
        << std::endl;
    return download_generic_error;
  }
  RK_LOG_LIMITED(4, "server_standalone::on_download_request - failed to init file for live")
      << std::endl;
  return download_not_supported;
}

// The second half of admission: the session is in the table since on_download_request, and here
// its sink goes to the distributor.
void server_standalone::on_download_accepted(std::shared_ptr<download_sink> sink) {
  mutex_lock lock(m_mutex);
  connect_sink(sink);
}

// The caller holds m_mutex. There are three outcomes: a server that has stopped ends the sink at
// once, a sink no longer in the table is removed, and a listed one starts to play.
void server_standalone::connect_sink(std::shared_ptr<data_sink> sink) {
  if (m_stopped) {
    // Admitted before stop took the table, started only since: stop's V2_STOP found it not
    // yet running and sent nothing, so it is told now, like every other client.
    sink->disconnect(V2_STOP_SERVER_STOPPING);
    sink->stop();
    return;
  }
  const auto found = find_client(*sink);
  // The session was removed between admission and this call; handing it to the distributor now
  // would play to a client the table does not know.
  if (found == clients().get<id_idx>().end()) {
    post_removal(sink);
    return;
  }
  const auto& distributor = current_distributor();
  if (found->vod && distributor) distributor->add(sink, found->source);
}

// Posted and not called directly because the callers hold m_mutex, which internal_remove_client
// takes itself. The job holds the sink, so it lives until then, but the server only weakly.
void server_standalone::post_removal(std::shared_ptr<data_sink> sink) {
  const std::weak_ptr<server_standalone> self = weak_from_this();
  boost::asio::post(io_service(), [self, sink] {
    if (const auto server = self.lock()) server->internal_remove_client(sink);
  });
}

// Stricter than vod_file_check: a path that leads to something other than a regular file does not
// count as existing.
bool server_standalone::download_source_exist(const std::string& path) {
  return m_resolver.resolve(path, settings::give<vod_setting>().path, true).status ==
         resolved_vod_path::regular_file;
}

// Accepts a path that exists but is not a regular file, such as a directory; a refused or missing
// one fails.
bool server_standalone::vod_file_check(const std::filesystem::path& path) {
  const auto status =
      m_resolver.resolve(path.string(), settings::give<vod_setting>().path, true).status;
  return status == resolved_vod_path::regular_file || status == resolved_vod_path::not_regular;
}

// Acceptance needs no action, as the session already runs. With any other status the client is
// told the reason first and removed once this lock is free; an id that has left the table is
// ignored.
void server_standalone::authentication_finished(node_guid client, AuthenticationStatus status) {
  mutex_lock lock(m_mutex);
  if (status == AUTHENTICATION_ACCEPTED) return;
  if (const std::shared_ptr<data_sink> sink = getClientByID(client)) {
    sink->disconnect(V2_STOP_AUTHENTICATION);
    post_removal(sink);
  }
}

// --- removal, failures, playback commands ------------------------------------------------

server_standalone::client_by_id server_standalone::find_client(const data_sink& sink) const {
  // The id finds the record and the address confirms it: after a client reconnects under the same
  // id, its old sink gets end() here and not the new session's record. The caller holds the lock
  // for as long as it uses the iterator.
  const auto& by_id = clients().get<id_idx>();
  const auto found = by_id.find(sink.get_id());
  return found != by_id.end() && found->sink.get() == &sink ? found : by_id.end();
}

std::shared_ptr<vod_distributor> server_standalone::distributor_for(
    const std::shared_ptr<data_sink>& sink) {
  // Takes the table lock alone. internal_remove_client holds m_mutex while it waits on the
  // distributor and the sink, and a playback command must not be held up behind that. The result
  // is a copy, so the distributor outlives the lock; it is null once stop has taken it.
  mutex_lock table(m_table_mutex);
  const auto& by_id = m_clients.get<id_idx>();
  const auto found = by_id.find(sink->get_id());
  if (found == by_id.end() || !found->vod) return nullptr;
  return m_vod_distributor;
}

// This and the commands below answer false when the session has no distributor, exactly as when
// the distributor itself refuses.
bool server_standalone::on_data_sink_seek(std::shared_ptr<data_sink> sink, float position) {
  const auto distributor = distributor_for(sink);
  return distributor && distributor->seek(sink, position);
}

bool server_standalone::on_data_sink_seek_by_bytes(std::shared_ptr<data_sink> sink,
                                                   int64_t position) {
  const auto distributor = distributor_for(sink);
  return distributor && distributor->seek_by_bytes(sink, position);
}

bool server_standalone::on_data_sink_pause(std::shared_ptr<data_sink> sink) {
  const auto distributor = distributor_for(sink);
  return distributor && distributor->pause(sink);
}

bool server_standalone::on_data_sink_resume(std::shared_ptr<data_sink> sink) {
  const auto distributor = distributor_for(sink);
  return distributor && distributor->resume(sink);
}

bool server_standalone::on_data_sink_setrate(std::shared_ptr<data_sink> sink, float rate,
                                             int32_t value) {
  const auto distributor = distributor_for(sink);
  return distributor && distributor->set_rate(sink, rate, value);
}

void server_standalone::on_vod_sink_flowcontrol(std::shared_ptr<network_sink> sink,
                                                int sequence) {
  // Converted once to the base pointer that both the lookup and the distributor take. Without a
  // distributor the flag is dropped, since there is no playback left to steer.
  const std::shared_ptr<data_sink> as_sink = sink;
  if (const auto distributor = distributor_for(as_sink))
    distributor->set_flow_control_flag(as_sink, sequence);
}

void server_standalone::on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) {
  internal_remove_client(sink);
}

// The distributor reports by source, so the client is found through the source index. That works
// after a migration only because record_source keeps the table's source current.
void server_standalone::on_vod_failed(std::shared_ptr<file_vod_source> source) {
  std::shared_ptr<data_sink> sink;
  {
    mutex_lock lock(m_mutex);
    const auto& by_source = clients().get<source_idx>();
    const auto found = by_source.find(source);
    if (found != by_source.end()) sink = found->sink;
  }
  // The client may have been removed while the failure was on its way; then there is nobody left
  // to tell.
  if (!sink) {
    RK_LOG(4) << "server_standalone::on_vod_failed - can't find source" << std::endl;
    return;
  }
  // Sent before the removal, which stops the sink. The lock is already released here, as
  // internal_remove_client takes it again.
  sink->disconnect(source->failure() == 10 ? V2_STOP_SOURCE_FAILED : V2_STOP_DISCONNECTED);
  internal_remove_client(sink);
}

// Takes a session out for good and adds its figures to the totals. It may be called twice for the
// same sink: the second call finds no record, counts nothing and logs that. The result is true in
// both cases.
bool server_standalone::internal_remove_client(std::shared_ptr<data_sink> sink) {
  mutex_lock lock(m_mutex);
  // By the sink itself: a late removal of an ended session must not take out a newer
  // client of the same node id, nor count the ended session twice.
  const auto found = find_client(*sink);
  const bool listed = found != clients().get<id_idx>().end();
  if (listed) {
    const int session_time = sink->life_time();
    NetSendStats stats;
    // Read before the sink is stopped. Together with the erase under the same m_mutex this keeps
    // the monitor from counting the session as both live and removed.
    sink->get_send_stats(&stats, nullptr, nullptr, nullptr);
    m_removed_kbytes_sent += static_cast<int32_t>(stats.kbytes);
    m_total_session_time += static_cast<uint32_t>(session_time);
    if (static_cast<uint32_t>(session_time) > m_longest_session)
      m_longest_session = static_cast<uint32_t>(session_time);
  }
  // The distributor lets go of the sink before it is stopped, so no more media is pumped into a
  // stopped session. This is done for an unlisted sink too.
  if (const auto& distributor = current_distributor()) distributor->remove(sink);
  RK_LOG(1) << "server_standalone::internal_remove_client - removing client, id="
            << sink->get_id() << std::endl;
  sink->stop();
  if (listed) {
    mutex_lock table(m_table_mutex);
    // The iterator is still valid after the calls above because m_mutex has been held throughout,
    // and changes to the table need it.
    m_clients.get<id_idx>().erase(found);
  } else {
    RK_LOG(4) << "server_standalone::internal_remove_client - failed removing client, id="
              << sink->get_id() << std::endl;
  }
  return true;
}

// --- migration ---------------------------------------------------------------------------

bool server_standalone::on_data_sink_migrate(std::shared_ptr<data_sink> sink, uint32_t position,
                                             const std::string& name, bool cut_at_new_position,
                                             int32_t bit_rate, int32_t, migrate_answer answer) {
  // Off the I/O pool: the session's keep-alives, and every other session's datagrams, go on
  // being read while the new file's index loads. The session answers a repeat of the request
  // once this answer is given. The job holds the sink, so the sink's address names the
  // session until the job has ended.
  const data_sink* session = sink.get();
  // `this` is captured bare; the destructor stops m_migrations before anything else, so no job
  // outlives the server. The text and the numbers are copied, since the job runs after this call
  // has returned.
  const auto work = [this, sink, position, name, cut_at_new_position, bit_rate,
                     answer]() -> migration_worker::answer {
    uint32_t interval = 0;
    uint32_t ssrc = 0;
    const bool done =
        migrate_client(sink, position, name, cut_at_new_position, bit_rate, interval, ssrc);
    // The result goes back as a callable for the worker to run. A failure reports 0 for both
    // numbers, whatever the attempt had already written.
    return [answer, done, interval, ssrc] { answer(done, done ? interval : 0, done ? ssrc : 0); };
  };
  // True means only that the job is queued; whether the migration worked comes later through
  // `answer`. When the request is dropped, false is returned and the job that would give the
  // answer does not run.
  switch (m_migrations.post(session, work)) {
    case migration_worker::admission::queued:
      return true;
    case migration_worker::admission::session_busy:
      RK_LOG_LIMITED(3,
                     "server_standalone::on_data_sink_migrate - the session's last migration is "
                     "still in work, request dropped; id=")
          << sink->get_id() << std::endl;
      return false;
    case migration_worker::admission::full:
      RK_LOG_LIMITED(3,
                     "server_standalone::on_data_sink_migrate - too many migrations in work, "
                     "request dropped; id=")
          << sink->get_id() << std::endl;
      return false;
    case migration_worker::admission::stopped:
      return false;
  }
  return false;
}

// Runs on a migration thread. It copies what it needs from the table, lets the lock go, and then
// either changes the rate of a file the client already has or opens a new one and queues the move.
bool server_standalone::migrate_client(const std::shared_ptr<data_sink>& sink, uint32_t position,
                                       const std::string& name, bool cut_at_new_position,
                                       int32_t bit_rate, uint32_t& interval, uint32_t& ssrc) {
  RK_LOG(1) << "server_standalone::on_data_sink_migrate - migration for id=" << sink->get_id()
            << " to " << name << std::endl;
  // The client's file in the table: the one a pending migration moves it to, else the one
  // it plays.
  std::shared_ptr<file_vod_source> named;
  std::shared_ptr<vod_distributor> distributor;
  {
    mutex_lock lock(m_mutex);
    const auto found = find_client(*sink);
    if (found == clients().get<id_idx>().end()) {
      RK_LOG_LIMITED(4, "server_standalone::on_data_sink_migrate - client not found")
          << std::endl;
      return false;
    }
    if (!current_distributor()) {
      RK_LOG(4) << "server_standalone::on_data_sink_migrate - vod distributor not present"
                << std::endl;
      return false;
    }
    named = found->source;
    // A copy, so the distributor stays alive through the file work below even if stop takes it
    // from the server meanwhile.
    distributor = current_distributor();
  }

  const resolved_vod_path file =
      m_resolver.resolve(name, settings::give<vod_setting>().path, false);
  // A request that names the file playing or the one pending is a rate change for it; a
  // pending migration stays. Taken as a move, a request for the playing file cancelled the
  // migration and started that file again at its next key frame.
  if (file.status != resolved_vod_path::refused) {
    for (const auto& source : {distributor->playing_source(sink), named}) {
      if (source && file.path.string() == source->path().string()) {
        // The file does not change, so only the interval is filled in; ssrc keeps the 0 the job
        // began with.
        return change_bit_rate(sink, source, *distributor, bit_rate, interval);
      }
    }
  }
  if (file.status != resolved_vod_path::regular_file) return false;
  return move_to_file(sink, named, *distributor, file.path, position, cut_at_new_position,
                      bit_rate, interval, ssrc);
}

bool server_standalone::change_bit_rate(const std::shared_ptr<data_sink>& sink,
                                        const std::shared_ptr<file_vod_source>& named,
                                        vod_distributor& distributor, int32_t bit_rate,
                                        uint32_t& interval) {
  // Only a negative rate is refused; a rate that is too high is lowered to the cap instead.
  if (bit_rate < 0) {
    RK_LOG_LIMITED(3, "server_standalone::on_data_sink_migrate - negative bit rate refused")
        << std::endl;
    return false;
  }
  // The session's packet-rate limit was granted for the file's rate at its set-up; a
  // higher rate would only be held back by it.
  const bool download = named->GetHeaderSize() == file_vod_source::download_header;
  // If the session was granted 500 packets per second of 1000 bytes as a download, the cap is
  // 4003999 bit/s: a request for 6000000 is lowered to that, one for 3000000 passes unchanged.
  const int32_t cap = server_limits::bit_rate_cap(
      session_max_packet_rate(*named),
      named->ts_payload() ? file_vod_source::ts_payload_size : file_vod_source::payload_size,
      download);
  distributor.set_max_bitrate(sink, named, std::min(bit_rate, cap));
  interval = named->get_interval();
  return true;
}

bool server_standalone::move_to_file(const std::shared_ptr<data_sink>& sink,
                                     const std::shared_ptr<file_vod_source>& named,
                                     vod_distributor& distributor,
                                     const std::filesystem::path& path, uint32_t position,
                                     bool cut_at_new_position, int32_t bit_rate,
                                     uint32_t& interval, uint32_t& ssrc) {
  // Checked first, so that a migration which cannot be placed costs no file opening.
  if (!named->indexed()) {
    RK_LOG_LIMITED(4, "server_standalone::on_data_sink_migrate - current file not indexed")
        << std::endl;
    return false;
  }

  // Opened and indexed without any lock; positioned on the client's pump thread, which
  // knows what the receiver's number stands for and which file still plays.
  auto target = std::make_shared<file_vod_source>(path, nullptr);
  if (!target->init_progressive(0, bit_rate, false, -1, &m_indexes)) {
    RK_LOG_LIMITED(4,
                   "server_standalone::on_data_sink_migrate - failed to init file for streaming")
        << std::endl;
    return false;
  }
  // Waits for no switch: `queued` means the distributor has accepted the move, and the old file
  // may go on playing for a while. on_vod_migrated reports the change itself.
  switch (distributor.migrate_sink(sink, target, position, cut_at_new_position)) {
    case vod_distributor::migration_result::queued:
      break;
    case vod_distributor::migration_result::seek_refused:
      RK_LOG_LIMITED(4, "server_standalone::on_data_sink_migrate - seek by time error")
          << std::endl;
      return false;
    case vod_distributor::migration_result::position_unknown:
      RK_LOG_LIMITED(4, "server_standalone::on_data_sink_migrate - position no longer known")
          << std::endl;
      return false;
    case vod_distributor::migration_result::not_a_client:
      RK_LOG_LIMITED(4, "server_standalone::on_data_sink_migrate - migrate failed") << std::endl;
      return false;
  }
  // The answer describes the new file, although the switch to it is still to come.
  interval = target->get_interval();
  ssrc = target->get_ssrc();
  return true;
}

void server_standalone::on_vod_migration_queued(std::shared_ptr<data_sink> sink,
                                                std::shared_ptr<file_vod_source> target) {
  // The table names the target from now on, so a repeated request for it counts as a rate change.
  // The packet-rate limit stays, since the old file is still playing.
  record_source(sink, target, false);
}

void server_standalone::on_vod_migrated(std::shared_ptr<data_sink> sink,
                                        std::shared_ptr<file_vod_source> source) {
  // The new file plays now, so the limit is set to what it needs.
  record_source(sink, source, true);
}

// Called for both steps of a migration, queued and playing. A client removed in between is logged
// and left alone.
void server_standalone::record_source(const std::shared_ptr<data_sink>& sink,
                                      std::shared_ptr<file_vod_source> source, bool playing) {
  mutex_lock lock(m_mutex);
  const auto found = find_client(*sink);
  if (found == clients().get<id_idx>().end()) {
    RK_LOG(4) << "server_standalone::on_vod_migrated - client not found" << std::endl;
    return;
  }
  {
    mutex_lock table(m_table_mutex);
    // The source is a key of source_idx, so it is changed through modify, which puts the record in
    // its new place in the index; on_vod_failed would not find the client otherwise.
    m_clients.get<id_idx>().modify(found, [&](server_client& client) { client.source = source; });
  }
  // The packet rate the new file needs, as admission grants it; the first file's maximum
  // held a faster file below real time.
  if (playing) sink->set_max_packet_rate(session_max_packet_rate(*source));
}

// Used for the limit set after a migration and for the cap in change_bit_rate, so the two rest on
// the same figure.
uint16_t server_standalone::session_max_packet_rate(file_vod_source& source) {
  return static_cast<uint16_t>(
      get_max_vod_packet_rate(static_cast<int32_t>(source.max_packet_rate())));
}

// --- queries -------------------------------------------------------------------------------

bool server_standalone::list_interfaces(std::vector<server_network_interface>& v) {
  const public_interface_setting public_interface = settings::give<public_interface_setting>();
  const private_interface_setting private_interface = settings::give<private_interface_setting>();
  v.resize(2);
  v[0].name = "public";
  v[0].ports.assign(public_interface.ports.begin(), public_interface.ports.end());
  v[0].address = public_interface.local_ip;
  v[1].name = "private";
  v[1].ports.assign(private_interface.ports.begin(), private_interface.ports.end());
  v[1].address = private_interface.local_ip;
  return true;
}

// The caller holds m_mutex. Latency 500, round trip 40 and jitter 10 give "500 / 40 + 10"; a
// session without such settings leaves the text empty.
void server_standalone::fill_client_info(data_sink& sink, server_client_info& info) {
  info.id = sink.get_id();
  info.stream_id = sink.get_stream_id();
  info.up_time = boost::posix_time::seconds(sink.life_time());
  QoSSettings qos;
  if (sink.get_qos_settings(qos)) {
    info.qos = std::to_string(static_cast<int32_t>(qos.max_latency)) + " / " +
               std::to_string(static_cast<int32_t>(qos.rtt)) + " + " +
               std::to_string(static_cast<int32_t>(qos.jitter));
  }
  unsigned short port = 0;
  sink.get_addr(info.address, port);
  info.port = std::to_string(port);
}

void server_standalone::list_clients(std::vector<server_client_info>& v) {
  mutex_lock lock(m_mutex);
  for (const server_client& client : clients()) {
    v.emplace_back();
    fill_client_info(*client.sink, v.back());
  }
}

void server_standalone::list_clients(stream_guid stream, std::vector<server_client_info>& v) {
  mutex_lock lock(m_mutex);
  // An id that matches no client gives an empty range, and v stays as it was.
  const auto range = clients().get<source_id_idx>().equal_range(stream);
  for (auto it = range.first; it != range.second; ++it) {
    v.emplace_back();
    fill_client_info(*it->sink, v.back());
  }
}

// Copies the figures in one go under the lock, so that they belong together, and does the
// conversions and the settings lookup after releasing it.
void server_standalone::server_stats(server_info* info) {
  std::size_t connected;
  boost::posix_time::ptime start_time;
  int64_t start_clock;
  uint32_t peak, longest, accepted, remote_out, remote_in, local_out, local_in;
  uint64_t total_time, sent, received;
  {
    mutex_lock lock(m_mutex);
    connected = clients().size();
    start_time = m_start_time;
    start_clock = m_start_clock;
    peak = m_peak_clients;
    longest = m_longest_session;
    accepted = m_accepted_clients;
    total_time = m_total_session_time;
    remote_out = m_remote_out_bitrate;
    remote_in = m_remote_in_bitrate;
    local_out = m_local_out_bitrate;
    local_in = m_local_in_bitrate;
    sent = m_kbytes_sent;
    received = m_kbytes_received;
  }
  info->id = get_server_id();
  info->start_time = start_time;
  // Before the first start there is no counter value to subtract, so the up time is
  // not-a-date-time as well. The counter's difference is taken as microseconds.
  info->up_time = start_time.is_not_a_date_time()
                      ? boost::posix_time::time_duration(boost::posix_time::not_a_date_time)
                      : boost::posix_time::microseconds(
                            Utils::TimeUtils::queryPerformanceCounter() - start_clock);
  info->clients = static_cast<uint32_t>(connected);
  info->max_clients = peak;
  info->max_client_session = longest;
  // The test avoids a division by zero before the first client.
  info->avg_client_session = accepted ? static_cast<uint32_t>(total_time / accepted) : 0;
  info->remote_out = kbit(remote_out);
  info->remote_in = kbit(remote_in);
  info->local_out = kbit(local_out);
  info->local_in = kbit(local_in);
  info->kbytes_sent = sent;
  info->kbytes_received = received;
  const limits_setting limits = settings::give<limits_setting>();
  // The figure as configured, not the one admission applies: LIMITS CLIENTS 2000 shows 2000,
  // though 1024 is the most that are admitted.
  info->max_supported_clients = limits.clients;
  info->max_supported_streams = limits.sources;
}

// The lock covers the lookup alone; the shared pointer keeps the session alive while its
// statistics are read, so a client that leaves meanwhile does no harm.
bool server_standalone::client_stats(const node_guid& id, server_client_stats* stats) {
  std::shared_ptr<data_sink> sink;
  {
    mutex_lock lock(m_mutex);
    sink = getClientByID(id);
  }
  return client_stats(sink, stats);
}

bool server_standalone::client_stats(std::shared_ptr<data_sink> sink, server_client_stats* out) {
  // A null sink is how an unknown id arrives from the overload above; `out` is then left
  // untouched.
  if (!sink) return false;
  NetRecvStats net_recv;
  NetSendStats net_send;
  ArqRecvStats arq_recv;
  ArqSendStats arq_send;
  // Both stay at -1 when the session does not fill them in, which the record defines as having
  // none.
  int limit = -1;
  int rate = -1;
  sink->get_recv_stats(&net_recv, &arq_recv);
  sink->get_send_stats(&net_send, &arq_send, &limit, &rate);
  out->net_recv = net_recv;
  out->net_send = net_send;
  out->arq_recv = arq_recv;
  out->arq_send = arq_send;
  out->arq_dropped = static_cast<int32_t>(arq_recv.dropped);
  out->arq_recovered = static_cast<int32_t>(arq_recv.recovered);
  out->arq_duplicate = static_cast<int32_t>(arq_recv.duplicate);
  out->net_dropped = static_cast<int32_t>(net_recv.dropped);
  out->net_duplicates = static_cast<int32_t>(net_recv.duplicates);
  out->net_packets = static_cast<int32_t>(net_recv.packets);
  out->net_packet_rate = static_cast<int32_t>(net_recv.packet_rate);
  out->net_jitter = static_cast<int32_t>(net_recv.jitter);
  out->net_bitrate = static_cast<int32_t>(net_recv.bitrate);
  out->net_burst_loss = static_cast<int32_t>(net_recv.burst_loss);
  out->packet_rate_limit = limit;
  out->send_rate = rate;
  out->kbytes_sent = static_cast<int32_t>(net_send.kbytes);
  return true;
}

bool server_standalone::client_recovery_histogram(const node_guid& id,
                                                  std::vector<unsigned short>& histogram,
                                                  unsigned int& span) {
  std::shared_ptr<data_sink> sink;
  {
    mutex_lock lock(m_mutex);
    sink = getClientByID(id);
  }
  // For an unknown client neither histogram nor span is touched.
  return sink && sink->get_recovery_histogram(histogram, span);
}

// Ends the session, removes the client's record from the settings and then saves the file. Once
// the client was found, a failed save changes only the result.
server_interface::kill_result server_standalone::kill_client(node_guid id) {
  std::shared_ptr<data_sink> sink;
  {
    mutex_lock lock(m_mutex);
    sink = getClientByID(id);
  }
  if (!sink) return kill_result::unknown_client;
  // Has to come before the removal, which stops the sink and with it the means to tell the
  // receiver.
  sink->disconnect(V2_STOP_DISCONNECTED);
  internal_remove_client(sink);

  localts_client_setting output;
  output.id = id;
  // Together with the id this names the record to remove. The local pointer still holds the sink,
  // so it can be asked after it has left the table.
  output.channel_id = sink->get_org_source_id();
  settings::remove(output);
  // The client is gone all the same; only the file keeps its old text.
  try {
    // A registry that was not set and a dump_file that answers false end the same way as an
    // exception: removed_unsaved.
    if (m_settings && m_settings->dump_file()) return kill_result::removed;
    RK_LOG(4) << "server_standalone::kill_client - no configuration file to write" << std::endl;
  } catch (const std::exception& e) {
    RK_LOG(4) << "server_standalone::kill_client - failed saving the configuration: " << e.what()
              << std::endl;
  }
  return kill_result::removed_unsaved;
}

// True when the registry holds a video-on-demand section, whatever that section permits.
bool server_standalone::have_vod() { return bool(settings::get<vod_setting>()); }
