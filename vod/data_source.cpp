/*
 * Fallback statistics for sources that keep none.
 */
#include "vod/data_source.h"

#include "qos/ArqSendStats.h"
#include "qos/NetSendStats.h"

data_source::data_source(data_source_data_handler* handler, const stream_guid& stream_id)
    : m_stream_id(stream_id), m_data_handler(handler) {}

// Either pointer may be null; a given one is reset although the result is false, so no old figures
// stay in it.
bool data_source::get_send_stats(NetSendStats* net, ArqSendStats* arq) {
  if (net) *net = NetSendStats();
  if (arq) *arq = ArqSendStats();
  return false;
}

bool data_source::get_recv_stats(NetRecvStats* net, ArqRecvStats* arq) {
  if (net) *net = NetRecvStats();
  if (arq) *arq = ArqRecvStats();
  return false;
}
