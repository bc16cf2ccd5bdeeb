#ifndef RELAYKEEPER_VOD_VOD_DISTRIBUTOR_HANDLER_H
#define RELAYKEEPER_VOD_VOD_DISTRIBUTOR_HANDLER_H

#include <memory>

class data_sink;
class file_vod_source;

// The distributor's reports to the server object.
class vod_distributor_handler {
 public:
  // A client's source can produce no more: the server disconnects and removes the client
  // whose source it is. Always posted to the shared I/O service; never on a pump thread.
  virtual void on_vod_failed(std::shared_ptr<file_vod_source> source) = 0;
  // The client's stream now comes from `source`: after a migration cut-over, and when a
  // pending migration target is given up. Called on the client's pump thread with no lock
  // of the distributor held; the server records the source in its client table, and the
  // session's packet-rate maximum follows it.
  virtual void on_vod_migrated(std::shared_ptr<data_sink> sink,
                               std::shared_ptr<file_vod_source> source) = 0;
  // A migration to `target` is queued (it replaces any pending one); the current source plays
  // on until the switch. Called as on_vod_migrated, before the migration's verdict is out.
  virtual void on_vod_migration_queued(std::shared_ptr<data_sink> sink,
                                       std::shared_ptr<file_vod_source> target) = 0;

 protected:
  // Never deleted through this interface.
  ~vod_distributor_handler() = default;
};

#endif
