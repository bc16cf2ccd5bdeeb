/*
 * Admits session pointers into a set, whose size is the count checked against the capacity.
 */
#include "server/migration_slots.h"

migration_slots::verdict migration_slots::take(const void* session) {
  if (m_sessions.count(session)) return verdict::session_busy;
  if (m_sessions.size() >= m_capacity) return verdict::full;
  m_sessions.insert(session);
  return verdict::taken;
}

void migration_slots::release(const void* session) { m_sessions.erase(session); }
