#ifndef RELAYKEEPER_SESSION_DATA_SINK_HANDLER_H
#define RELAYKEEPER_SESSION_DATA_SINK_HANDLER_H

#include <cstdint>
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
  // Switches the session to the file `name`. On true, reply_value and source_token say what
  // the switch gave; on false they may be left as they came in.
  virtual bool on_data_sink_migrate(std::shared_ptr<data_sink> sink, uint32_t value,
                                    const std::string& name, bool flag, int32_t value2,
                                    uint32_t& reply_value, int32_t value3,
                                    uint32_t& source_token) {
    return false;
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
