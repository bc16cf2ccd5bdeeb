#ifndef RELAYKEEPER_SERVER_PID_FILE_H
#define RELAYKEEPER_SERVER_PID_FILE_H

#include <sys/types.h>

#include <filesystem>
#include <string>

// The file that names the running server's process, in the folder the server runs in, so
// that one command stops it however it was started: kill $(cat relaykeeper.pid). It is
// claimed once the process has detached (so it names the server, not its starter) and let
// go at a clean exit.
//
// A file that names a live process of this program (by the name the kernel keeps for it)
// belongs to another server in the folder: claim leaves it alone and says whose it is. One
// that names a process that is gone, this process, or another program was left by a server
// that did not end cleanly, and is replaced.
//
// Owner: the program's entry. Threads: the main thread.
class pid_file {
 public:
  enum outcome { claimed, held, failed };

  explicit pid_file(std::filesystem::path path);
  // Removes the file when this object claimed it and it still names this process.
  ~pid_file();

  pid_file(const pid_file&) = delete;
  pid_file& operator=(const pid_file&) = delete;

  // Writes this process's id into the file. held: another server's file, whose process id
  // goes to holder; failed: the file cannot be written, error says why.
  outcome claim(pid_t& holder, std::string& error);

  // The process id a file names; 0 when it names none.
  static pid_t read_id(const std::filesystem::path& path);

 private:
  // Whether pid is a live process of the program this process runs.
  static bool is_this_program(pid_t pid);

  const std::filesystem::path m_path;
  bool m_claimed = false;
};

#endif
