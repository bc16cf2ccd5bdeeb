/*
 * Sets up the identity of a client session and gives the statistics getters defaults that report
 * nothing measured.
 */
#include "session/data_sink.h"

#include "core/LogWriter.h"

// Both stream ids start equal; set_stream changes only m_stream_id, so the original source id
// stays.
data_sink::data_sink(data_sink_handler* handler, const node_guid& id, const stream_guid& stream,
                     const session_guid& session)
    : m_handler(handler),
      m_id(id),
      m_stream_id(stream),
      m_session_id(session),
      m_org_source_id(stream) {
  RK_LOG(1) << "data_sink::data_sink" << std::endl;
}

data_sink::~data_sink() { RK_LOG(1) << "data_sink::~data_sink" << std::endl; }

bool data_sink::get_qos_settings(QoSSettings& s) {
  s = QoSSettings();
  return false;
}

// A null pointer means the caller does not want that figure, and it is skipped.
bool data_sink::get_send_stats(NetSendStats* net, ArqSendStats* arq, int* limit, int* send_rate) {
  if (net) *net = NetSendStats();
  if (arq) *arq = ArqSendStats();
  if (limit) *limit = 0;
  if (send_rate) *send_rate = 0;
  return false;
}

bool data_sink::get_recv_stats(NetRecvStats* net, ArqRecvStats* arq) {
  if (net) *net = NetRecvStats();
  if (arq) *arq = ArqRecvStats();
  return false;
}
