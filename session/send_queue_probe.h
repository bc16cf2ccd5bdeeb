#ifndef RELAYKEEPER_SESSION_SEND_QUEUE_PROBE_H
#define RELAYKEEPER_SESSION_SEND_QUEUE_PROBE_H

#include <memory>

// What a direct sender asks the kernel about the socket it sends on: the size of its send
// buffer and how many bytes still wait in it. Tests put in answers of their own.
// Threads: any; the system's probe has no state.
class send_queue_probe {
 public:
  virtual ~send_queue_probe() = default;

  // SO_SNDBUF of fd; false, with errno set, when it cannot be read.
  virtual bool send_buffer_size(int fd, int& size);
  // The bytes waiting in fd's send queue (SIOCOUTQ); the ioctl's result, 0 on success.
  virtual int queued_bytes(int fd, int& bytes);

  // The probe that asks the kernel.
  static std::shared_ptr<send_queue_probe> system();
};

#endif
