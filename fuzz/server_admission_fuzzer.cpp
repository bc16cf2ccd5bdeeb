// Session requests as they reach the real server object: the UDPAcceptor's checks, the
// request front, the pull and download acceptors, and then the server's own admission: the
// same-client rule, the client limit, the kinds the VOD section allows, the share mapping
// through a Samba configuration, the name's way to a file below the VOD folder (or, with an
// empty PATH, below the folder the server runs in or a share's folder) and the set-up of the
// file source with its index. Nothing is sent: the public network is never started.
//
// The files, made once: vod/demo.ts with its index, vod/plain.ts without one, vod/folder/,
// vod/inside -> demo.ts and vod/outside -> ../secret.ts (links), secret.ts beside vod/, and
// share/movie.ts below a share named "media" in smb.conf.
//
// Input: a flags byte (bits 0-1 the VOD section's ALLOW, bits 2-3 the CLIENTS limit 0-3,
// bit 4 an empty VOD PATH, bit 5 VODBITRATE 0), then up to 8 datagrams, each a sender byte
// (which of 4 ports it comes from) and a record (16-bit length, wire bytes). The sessions an
// input opens are removed at its end; their hand-over to the distributor's threads is left
// out, so that every input runs alone and alike.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "config/limits_setting.h"
#include "config/public_interface_setting.h"
#include "config/server_settings.h"
#include "config/vod_setting.h"
#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "acceptor_feed.h"
#include "fuzz_input.h"
#include "tools/demo/demo_stream.h"
#include "server/server_standalone.h"
#include "session/acceptors_interface.h"
#include "session/download_acceptor.h"
#include "session/download_sink.h"
#include "session/pull_acceptor.h"
#include "support/temp_folder.h"
#include "transport/UDPAcceptor.h"
#include "transport/UDPNetwork.h"

namespace {

namespace fs = std::filesystem;


// The real server for admission and its look-ups; the sessions it admits are kept here
// instead of going to the distributor.
class admitting_server : public download_acceptor_handler, public pull_acceptor_handler {
 public:
  explicit admitting_server(std::shared_ptr<server_standalone> server)
      : m_server(std::move(server)) {}

  download_acceptor_error on_download_request(const download_request_info& info,
                                              download_request_reply& reply) override {
    return m_server->on_download_request(info, reply);
  }
  void on_download_accepted(std::shared_ptr<download_sink> sink) override {
    m_admitted.push_back(std::move(sink));
  }
  bool download_source_exist(const std::string& path) override {
    return m_server->download_source_exist(path);
  }
  pull_acceptor_error on_pull_request(pull_request_info& info,
                                      pull_request_reply& reply) override {
    return m_server->on_pull_request(info, reply);
  }
  void on_pull_accepted(std::shared_ptr<pull_sink> sink) override {
    m_server->on_pull_accepted(sink);
  }
  bool pull_source_exists(const stream_guid& stream) override {
    return m_server->pull_source_exists(stream);
  }

  // Removes every session admitted so far, as their failure or stop would.
  void remove_all() {
    for (const auto& sink : m_admitted) m_server->internal_remove_client(sink);
    m_admitted.clear();
  }

 private:
  std::shared_ptr<server_standalone> m_server;
  std::vector<std::shared_ptr<download_sink>> m_admitted;
};

// The files, the configuration and the started server, once per process.
struct place {
  place() {
    const fs::path root = folder.path();
    std::string error;
    fs::create_directories(root / "vod/folder");
    fs::create_directories(root / "share");
    const demo_stream demo(2);
    if (!demo.write(root / "vod/demo.ts", error)) __builtin_trap();
    if (!demo.write(root / "share/movie.ts", error)) __builtin_trap();
    folder.write("vod/plain.ts", std::string(30000, 'x'));
    folder.write("secret.ts", std::string(30000, 's'));
    fs::create_symlink("demo.ts", root / "vod/inside");
    fs::create_symlink("../secret.ts", root / "vod/outside");
    folder.write("smb.conf", "[global]\n workgroup = W\n[media]\n path = " +
                                 (root / "share").string() + "/\n[broken]\n comment = none\n");
    const fs::path config = folder.write("relaykeeper-config.xml", "<ID>fuzz-server</ID>\n");
    registry.parse_file(config);
    public_interface_setting no_ports;
    no_ports.ports.clear();
    settings::set(no_ports);
    server = std::make_shared<server_standalone>(vod_path_resolver(root / "smb.conf", root));
    if (!server->set_settings(&registry) || !server->start("relaykeeper")) __builtin_trap();
    network =
        std::make_shared<UDPNetwork>(unused, std::make_shared<CBufferPool>(kDatagramCapacity, 1),
                                     std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f);
  }

  void configure(uint8_t flags) const {
    vod_setting vod;
    vod.allow = flags & 3;
    vod.path = flags & 0x10 ? fs::path() : folder.path() / "vod";
    settings::set(vod);
    limits_setting limits;
    limits.clients = (flags >> 2) & 3;
    limits.vodbitrate = flags & 0x20 ? 0 : 100000;
    settings::set(limits);
  }

  temp_folder folder;
  server_settings registry;
  boost::asio::io_context unused;
  std::shared_ptr<server_standalone> server;
  // Never started: the sessions' channels register in its table and send nothing.
  std::shared_ptr<UDPNetwork> network;
};
place* the_place = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  static place p;  // its folder goes when the process exits
  the_place = &p;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz_input in(data, size);
  const uint8_t flags = in.byte();
  the_place->configure(flags);
  download_sink::rate_map().clear();  // every input comes from the same address

  boost::asio::io_context io;
  {
    admitting_server server(the_place->server);
    auto pool = std::make_shared<CBufferPool>(kDatagramCapacity, 1);
    pool->set_size(4);
    auto answers = std::make_shared<CBufferPool>(kDatagramCapacity, 1);
    answers->set_size(16);
    auto front = std::make_shared<acceptors_interface>(io, pool, answers);
    pull_acceptor pulls(&server, io, true, false);
    download_acceptor downloads(&server, io, true, false);
    front->add_handler(&pulls);
    front->add_handler(&downloads);
    auto acceptor = std::make_shared<UDPAcceptor>(io, front, the_place->network);
    acceptor->start();

    feed_datagrams(in, *acceptor);
    acceptor->stop();
    front->stop();
    server.remove_all();
  }
  // The kept answers' clear timers and the sessions' checks let go of what they hold.
  io.restart();
  io.poll();
  return 0;
}
