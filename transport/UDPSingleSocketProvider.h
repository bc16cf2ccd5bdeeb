#ifndef RELAYKEEPER_TRANSPORT_UDPSINGLESOCKETPROVIDER_H
#define RELAYKEEPER_TRANSPORT_UDPSINGLESOCKETPROVIDER_H

#include <boost/asio/io_context.hpp>

#include "transport/UDPSocketProvider.h"

// The provider of one public socket: a send buffer for the media batches of every pump
// thread, a receive buffer for bursts (1 MiB asked for), no address reuse, never fragmented.
//
// The send buffer: the first public socket carries every session's media, which each pump
// thread sends in runs of at most datagram_batch::kCapacity datagrams. A session asks the
// kernel how many bytes its queue holds (SIOCOUTQ) at a run's first datagram and sends the
// run whole while that is no more than a fifth of the send buffer (network_sink). So that the
// runs of every pump thread fit at once with the queue at that threshold, the other four
// fifths hold `senders` runs of kCapacity datagrams at kKernelDatagramBytes each (what the
// kernel charges for a datagram of up to 1500 bytes: its 2 KB buffer and the buffer's
// header), and never less than the 64 KB of the kernel's count a socket always had.
class UDPSingleSocketProvider : public UDPSocketProvider {
 public:
  static constexpr int kKernelDatagramBytes = 2304;

  // senders: the pump threads that send media on the socket (THREADS VOD).
  UDPSingleSocketProvider(boost::asio::io_context& service, bool flag, unsigned senders = 1);
  ~UDPSingleSocketProvider() override;

  // Opens, configures and binds the socket. A failing option is logged and the opening
  // goes on; a local_ip that is not a dotted IPv4 address or a failed bind gives false.
  bool Create(uint16_t port, const char* local_ip, bool multicast, uint16_t hops) override;
  boost::asio::ip::udp::socket& GetSocket(int* index_out) override;
  boost::asio::ip::udp::socket& GetSocket(int index) override;
  // Both raise boost::system::system_error when the local endpoint cannot be read.
  uint32_t getLocalIP(int index) override;
  uint16_t getPort(int index) override;
  // Shuts the socket down and closes it; pending reads complete with operation_aborted.
  void Close() override;
  int ResetSteps(std::vector<AddressInfo>& steps) override;
  int getCount() override;
  // The send buffer, as the kernel counts it (SO_SNDBUF reads it so), for `senders` pump
  // threads.
  static int send_buffer_for(unsigned senders);
  // Why the last Create gave false.
  const boost::system::error_code& error() const { return m_error; }

 private:
  void set_send_buffer();
  void set_receive_buffer();

  boost::asio::ip::udp::socket m_socket;
  bool m_flag;
  unsigned m_senders;
  boost::system::error_code m_error;
};

#endif
