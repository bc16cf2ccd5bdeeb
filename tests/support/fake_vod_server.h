#ifndef RELAYKEEPER_TESTS_SUPPORT_FAKE_VOD_SERVER_H
#define RELAYKEEPER_TESTS_SUPPORT_FAKE_VOD_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "session/download_acceptor_handler.h"
#include "session/download_sink.h"
#include "session/pull_acceptor_handler.h"
#include "session/pull_sink.h"
#include "support/fake_vod_pump.h"

// Stands in for the server object behind the acceptors: a table of files by name, the
// answers the acceptors ask for, and for every accepted session a fake_vod_pump that plays
// the file's packets into the sink (the distributor). It makes itself the handler of every
// sink it accepts, passes the flow-control value on to the pump, and on a fatal error
// removes the session on the calling thread as the server does: pump stopped, sink stopped.
//
//   fake_vod_server server;
//   server.add_file("movies/a.ts", {200});
//   download_acceptor acceptor(&server, io, true, false);
//
// Threads: any. Its lock guards the tables and is never held while it calls a sink or a
// pump; the events a sink raises under its own lock only read atomics or the tables.
class fake_vod_server : public download_acceptor_handler,
                        public pull_acceptor_handler,
                        public download_sink_handler {
 public:
  struct file {
    uint32_t packets = 100;
    uint32_t payload = 200;
    bool transport_stream = false;
    uint16_t interval = 0;
    int32_t rate_code = 0;
    uint64_t size() const { return uint64_t{packets} * payload; }
  };

  // A request as the server saw it.
  struct seen_request {
    std::string path;
    std::string address;
    bool is_server;
    uint32_t max_latency;
    int32_t kind;
    int32_t bit_rate;
    int32_t option;
    std::weak_ptr<download_sink> sink;  // made on acceptance only
  };

  ~fake_vod_server() { stop_all(); }

  void add_file(const std::string& name, file f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[name] = f;
  }

  // The files the acceptors are asked for: "movies/a.ts", and "ts/b.ts", a transport stream
  // with an interval and a rate code.
  void add_sample_files() {
    add_file("movies/a.ts", {});
    file ts;
    ts.transport_stream = true;
    ts.interval = 0x1234;
    ts.rate_code = 40000;
    add_file("ts/b.ts", ts);
  }

  // Every later request gets this error instead of a look-up (download_accepted: look up
  // again).
  void force(download_acceptor_error e) { m_forced = e; }
  std::string redirect_to = "10.9.8.7";
  std::atomic<uint16_t> latency{4464};
  std::set<std::string> live_channels;  // what pull_source_exists knows; set before use

  download_acceptor_error on_download_request(const download_request_info& info,
                                              download_request_reply& reply) override {
    file f;
    std::size_t seen;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      seen = m_requests.size();
      m_requests.push_back({info.path,
                            info.address,
                            info.is_server,
                            info.qos.max_latency,
                            info.kind,
                            info.bit_rate,
                            info.option,
                            {}});
      if (m_forced != download_accepted) {
        reply.address = redirect_to;
        return m_forced;
      }
      const auto it = m_files.find(info.path);
      if (it == m_files.end()) return download_file_not_found;
      f = it->second;
    }
    const std::shared_ptr<download_sink> sink = info.make_sink();
    sink->set_handler(this);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests[seen].sink = sink;
    }
    reply.max_latency = latency;
    reply.kind = info.kind;
    reply.max_packet_rate = f.rate_code;
    reply.file_size = f.size();
    reply.duration_ms = 61500;
    reply.transport_stream = f.transport_stream && info.kind == 1;
    reply.interval = f.interval;
    return download_accepted;
  }

  void on_download_accepted(std::shared_ptr<download_sink> sink) override {
    file f;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      f = m_files[sink->file_name()];
    }
    auto pump = std::make_shared<fake_vod_pump>(sink, f.packets, f.payload);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pumps[sink.get()] = pump;
      m_sinks.push_back(sink);
    }
    pump->start();
  }

  bool download_source_exist(const std::string& path) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.count(path) != 0;
  }

  pull_acceptor_error on_pull_request(pull_request_info& info,
                                      pull_request_reply& reply) override {
    reply.has_info = true;
    reply.info.packet_rate_code = 0;
    reply.max_latency = latency;
    return pull_accepted;
  }
  void on_pull_accepted(std::shared_ptr<pull_sink> sink) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pull_sinks.push_back(sink);
    ++pulls_accepted;
  }
  bool pull_source_exists(const stream_guid& stream) override {
    return live_channels.count(stream.to_string()) != 0;
  }

  // Sink events.
  void on_vod_sink_flowcontrol(std::shared_ptr<network_sink> sink, int sequence) override {
    if (auto pump = pump_of(sink.get())) pump->set_flow(sequence);
    ++flow_changes;
  }
  bool on_data_sink_seek(std::shared_ptr<data_sink>, float) override { return true; }
  bool on_data_sink_seek_by_bytes(std::shared_ptr<data_sink>, int64_t) override { return true; }
  bool on_data_sink_pause(std::shared_ptr<data_sink>) override { return true; }
  bool on_data_sink_resume(std::shared_ptr<data_sink>) override { return true; }
  void on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) override {
    std::shared_ptr<fake_vod_pump> pump;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_pumps.find(sink.get());
      if (it != m_pumps.end()) {
        pump = it->second;
        m_pumps.erase(it);
      }
    }
    if (pump) pump->stop();
    sink->stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++fatal_errors;
    m_fatal.notify_all();
  }

  bool wait_fatal_errors(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_fatal.wait_for(lock, timeout, [&] { return fatal_errors.load() >= n; });
  }

  std::shared_ptr<fake_vod_pump> pump_of(const data_sink* sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pumps.find(sink);
    return it == m_pumps.end() ? nullptr : it->second;
  }

  std::vector<seen_request> requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

  std::vector<std::shared_ptr<download_sink>> sinks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sinks;
  }

  // Ends every session as the server's stop does: pumps, then sinks.
  void stop_all() {
    std::map<const data_sink*, std::shared_ptr<fake_vod_pump>> pumps;
    std::vector<std::shared_ptr<download_sink>> sinks;
    std::vector<std::shared_ptr<pull_sink>> pull_sinks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      pumps.swap(m_pumps);
      sinks.swap(m_sinks);
      pull_sinks.swap(m_pull_sinks);
    }
    for (auto& p : pumps) p.second->stop();
    for (auto& s : sinks) s->stop();
    for (auto& s : pull_sinks) s->stop();
  }

  std::atomic<int> pulls_accepted{0};
  std::atomic<int> flow_changes{0};
  std::atomic<int> fatal_errors{0};

 private:
  std::mutex m_mutex;
  std::condition_variable m_fatal;  // a fatal error was counted
  std::map<std::string, file> m_files;
  std::map<const data_sink*, std::shared_ptr<fake_vod_pump>> m_pumps;
  std::vector<std::shared_ptr<download_sink>> m_sinks;
  std::vector<std::shared_ptr<pull_sink>> m_pull_sinks;
  std::vector<seen_request> m_requests;
  std::atomic<download_acceptor_error> m_forced{download_accepted};
};

#endif
