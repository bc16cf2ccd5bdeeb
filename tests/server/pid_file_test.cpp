// The pid file: claimed with this process's id and let go at the end, left alone when it
// names another live process of this program, replaced when a server that did not end
// cleanly left it behind.
#include "server/pid_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/poll_until.h"
#include "support/temp_folder.h"

namespace {

// A child process that lives until the object goes: this program's own (a fork), or another
// program's (sleep).
class live_child {
 public:
  explicit live_child(bool other_program) {
    m_pid = ::fork();
    if (m_pid == 0) {
      if (other_program) ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::pause();
      ::_exit(0);
    }
  }
  ~live_child() {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid;
};

// The id of a process that has ended and been reaped.
pid_t gone_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Waits until the child runs the other program, so that the kernel's name of it is that
// program's.
void wait_for_exec(pid_t pid) {
  poll_until(std::chrono::seconds(5), std::chrono::milliseconds(10),
             [pid] { return read_text("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; });
}

// Fails the test unless this process claims the file.
void claim(pid_file& file) {
  pid_t holder = 0;
  std::string error;
  ASSERT_EQ(pid_file::claimed, file.claim(holder, error)) << error;
}

TEST(PidFile, ClaimWritesThisProcessAndTheEndRemovesIt) {
  temp_folder folder;
  const auto path = folder.file("relaykeeper.pid");
  {
    pid_file file(path);
    ASSERT_NO_FATAL_FAILURE(claim(file));
    EXPECT_EQ(read_text(path), std::to_string(::getpid()) + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PidFile, AFileLeftBehindIsReplacedAndOneOfALiveServerIsNot) {
  live_child server(false);
  live_child other_program(true);
  wait_for_exec(other_program.pid());
  const struct {
    const char* name;
    std::string text;
    bool held;
  } cases[] = {
      {"a process that is gone", std::to_string(gone_process()) + "\n", false},
      {"this process", std::to_string(::getpid()) + "\n", false},
      {"another program", std::to_string(other_program.pid()) + "\n", false},
      {"no number", "relaykeeper\n", false},
      {"empty", "", false},
      {"a live server", std::to_string(server.pid()) + "\n", true},
      {"a live server, no line end", std::to_string(server.pid()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder folder;
    const auto path = folder.write("relaykeeper.pid", c.text);
    {
      pid_file file(path);
      pid_t holder = 0;
      std::string error;
      EXPECT_EQ(c.held ? pid_file::held : pid_file::claimed, file.claim(holder, error)) << error;
      EXPECT_EQ(read_text(path), c.held ? c.text : std::to_string(::getpid()) + "\n");
      if (c.held) {
        EXPECT_EQ(holder, server.pid());
      }
    }
    EXPECT_EQ(std::filesystem::exists(path), c.held) << "only a claimed file is removed";
  }
}

TEST(PidFile, AFolderThatCannotTakeItFailsWithTheReason) {
  temp_folder folder;
  pid_file file(folder.file("missing") / "relaykeeper.pid");
  pid_t holder = 0;
  std::string error;
  EXPECT_EQ(pid_file::failed, file.claim(holder, error));
  EXPECT_EQ(error, "No such file or directory");
}

// Replaced since (by hand, or by a server that took it for stale): the end leaves it alone.
TEST(PidFile, TheEndLeavesAFileThatNamesAnotherProcess) {
  temp_folder folder;
  const auto path = folder.file("relaykeeper.pid");
  {
    pid_file file(path);
    ASSERT_NO_FATAL_FAILURE(claim(file));
    write_text(path, "1\n");
  }
  EXPECT_EQ(read_text(path), "1\n");
}

}  // namespace
