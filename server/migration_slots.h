#ifndef RELAYKEEPER_SERVER_MIGRATION_SLOTS_H
#define RELAYKEEPER_SERVER_MIGRATION_SLOTS_H

#include <cstddef>
#include <set>

// Which sessions have a migration job in work (queued or running), and how many there are:
// one at a time for a session, and at most `capacity` in all. Any sender that knows a
// session's address and SSRC can ask for migrations with fresh sequence numbers as fast as
// the link allows, and each one taken loads a file's index; without these limits the queue,
// and every other session's wait for its own answer, grew with every request.
//
// A session is named by any pointer that stays its own while its job is in work (the
// server uses its sink, which the job holds).
//
// Owner: the migration worker. Threads: none of its own and no lock: the owner's lock
// guards it.
class migration_slots {
 public:
  enum class verdict { taken, session_busy, full };

  explicit migration_slots(std::size_t capacity) : m_capacity(capacity) {}

  // Takes a slot for `session`: refused while the session has one (whatever the count), or
  // while `capacity` are taken.
  verdict take(const void* session);
  // Frees the session's slot; nothing when it has none.
  void release(const void* session);
  std::size_t in_work() const { return m_sessions.size(); }

 private:
  const std::size_t m_capacity;
  std::set<const void*> m_sessions;
};

#endif
