#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "support/log_capture.h"

namespace {

// Sessions come and go while others send playback commands and the pages ask their
// questions: the table, its second lock and the counters must hold up (run it under
// ThreadSanitizer).
TEST_F(ServerTest, StressAdmissionsRemovalsCommandsAndQueries) {
  log_capture quiet(5);
  std::vector<std::shared_ptr<probe_sink>> steady;
  for (int i = 0; i < 4; ++i) {
    steady.push_back(make_sink("demo.ts", "steady-" + std::to_string(i)));
    connect(steady.back());
  }
  constexpr int kRounds = 60;
  std::atomic<bool> done{false};

  std::thread requests([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto sink =
          make_sink(i % 2 ? "demo.ts" : "other.ts", "guest", "s" + std::to_string(i));
      if (request(sink, 1) == download_acceptor_handler::download_accepted) {
        server->on_download_accepted(sink);
        server->on_data_sink_fatal_error(sink);
      }
    }
    done = true;
  });
  std::thread commands([&] {
    for (int i = 0; !done; ++i) {
      const auto& sink = steady[i % steady.size()];
      server->on_data_sink_pause(sink);
      server->on_data_sink_resume(sink);
      server->on_vod_sink_flowcontrol(sink, i & 7);
      server->on_data_sink_setrate(sink, 1.0f, -1);
    }
  });
  std::thread pages([&] {
    while (!done) {
      std::vector<server_client_info> clients;
      server->list_clients(clients);
      server_client_stats figures;
      server->client_stats(node_guid("guest"), &figures);
      server_info info;
      server->server_stats(&info);
      server->monitor_status(boost::system::error_code());
    }
  });
  // Migrations on the caller's thread, and as a session asks for them: each one the server
  // takes is answered from its migration worker; one asked while the last is in work there
  // is not taken.
  std::mutex answers_lock;
  std::condition_variable answers_came;
  int asked = 0;
  int answered = 0;
  std::thread migrations([&] {
    uint32_t interval = 0, ssrc = 0;
    for (int i = 0; !done; ++i) {
      const char* name = i % 2 ? "demo.ts" : "other.ts";
      server->migrate_client(steady[0], 0, name, false, 0, interval, ssrc);
      // Counted before it is asked: the answer may come before the call returns.
      {
        std::lock_guard<std::mutex> hold(answers_lock);
        ++asked;
      }
      const bool taken = server->on_data_sink_migrate(
          steady[0], 0, name, false, 0, 0, [&](bool, uint32_t, uint32_t) {
            std::lock_guard<std::mutex> hold(answers_lock);
            ++answered;
            answers_came.notify_all();
          });
      if (!taken) {
        std::lock_guard<std::mutex> hold(answers_lock);
        --asked;
      }
    }
  });
  for (std::thread* t : {&requests, &commands, &pages, &migrations}) t->join();
  {
    // Every request is answered once, before the answers' counters go.
    std::unique_lock<std::mutex> hold(answers_lock);
    EXPECT_TRUE(
        answers_came.wait_for(hold, std::chrono::seconds(60), [&] { return answered == asked; }));
    EXPECT_GT(asked, 0);
  }

  EXPECT_EQ(4u, stats().clients);
  EXPECT_EQ(5u, stats().max_clients);  // the four and one guest at a time
  for (const auto& sink : steady) EXPECT_TRUE(server->on_data_sink_pause(sink));
}

}  // namespace
