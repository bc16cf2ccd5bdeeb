#ifndef RELAYKEEPER_SERVER_AUTHENTICATION_HANDLER_H
#define RELAYKEEPER_SERVER_AUTHENTICATION_HANDLER_H

#include "core/vorn_guid.h"

// The verdict of an authentication module on a client; 0 accepts.
enum AuthenticationStatus : int { AUTHENTICATION_ACCEPTED = 0 };

// Told when an authentication module has decided on a client. This server loads no such
// module, so nothing calls it yet.
class authentication_handler {
 public:
  virtual void authentication_finished(node_guid client, AuthenticationStatus status) = 0;

 protected:
  ~authentication_handler() = default;
};

#endif
