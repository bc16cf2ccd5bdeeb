#ifndef RELAYKEEPER_SESSION_DATA_SINK_HANDLER_H
#define RELAYKEEPER_SESSION_DATA_SINK_HANDLER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class data_sink;

// The events of every sink, to the session's owner: the server object once it accepted
// the session, the acceptor that made the sink before that. Every operation but the fatal
// error has a default that refuses, so an owner overrides only what it serves.
//
// Called on the thread of the event (I/O pool threads for the channel and the sink's
// timer). A network sink calls these without its own lock held, so a handler may call back
// into the sink, stop included.
class data_sink_handler {
 public:
  virtual bool on_data_sink_seek(std::shared_ptr<data_sink> sink, float position) {
    return false;
  }
  virtual bool on_data_sink_seek_by_bytes(std::shared_ptr<data_sink> sink, int64_t position) {
    return false;
  }
  virtual bool on_data_sink_pause(std::shared_ptr<data_sink> sink) { return false; }
  virtual bool on_data_sink_resume(std::shared_ptr<data_sink> sink) { return false; }
  // The answer to a migration request: whether it was done and, when it was, what the
  // switch gave (reply_value, source_token; 0 otherwise).
  using migrate_answer =
      std::function<void(bool done, uint32_t reply_value, uint32_t source_token)>;
  // Switches the session to the file `name`. true: taken, and `answer` is called once,
  // within the call or later on another thread (opening a file loads its index, which may
  // take seconds). false: not taken now (the session's last request is still in work, or
  // too many are); `answer` is never called, and the request is as if it had not come.
  virtual bool on_data_sink_migrate(std::shared_ptr<data_sink> sink, uint32_t value,
                                    const std::string& name, bool flag, int32_t value2,
                                    int32_t value3, migrate_answer answer) {
    answer(false, 0, 0);
    return true;
  }
  virtual bool on_data_sink_setrate(std::shared_ptr<data_sink> sink, float rate, int32_t value) {
    return false;
  }
  // The session has failed or ended; raised at most once per session. The owner removes
  // the client and stops the sink, on this thread.
  virtual void on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) = 0;

 protected:
  // Never deleted through this interface.
  ~data_sink_handler() = default;
};

#endif
