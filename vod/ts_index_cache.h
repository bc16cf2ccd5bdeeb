#ifndef RELAYKEEPER_VOD_TS_INDEX_CACHE_H
#define RELAYKEEPER_VOD_TS_INDEX_CACHE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "vod/ts_index_table.h"

// The loaded indexes of the media files that sessions play, one a file, so that a hundred
// sessions of one file hold one table rather than a hundred. It holds them weakly: a table
// lives as long as a session uses it, and the entries of tables no session holds any more
// are dropped whenever a table is added. A file is known by its index's path and by what
// tells one version of the index from another (device, inode, size, time of last change
// to the ns, of the last change of any kind to the ns) and the media file's size, which the
// index must state: a file replaced by a
// rename or written over in place is loaded afresh, while the sessions of the old one keep
// the table they hold. An index that does not load is not kept; the next request tries
// again.
//
// Owner: the server, which passes it to the file sources it sets up. Threads: the request
// threads that set sources up (any number at once). Lock: m_mutex covers the entries alone
// and is innermost (nothing else is taken under it). An index is loaded without it, so a
// large one holds up no other request; when two requests load the same file at once, the
// table of the first to finish is kept and given to both.
class ts_index_cache {
 public:
  ts_index_cache() = default;
  ts_index_cache(const ts_index_cache&) = delete;
  ts_index_cache& operator=(const ts_index_cache&) = delete;

  // The index of the media file at `media_path`, shared with every other session of the same
  // version of the file; null, with the load's line, when it does not load.
  std::shared_ptr<const ts_index_table> acquire(const std::string& media_path) EXCLUDES(m_mutex);
  // Entries kept, those of tables no session holds any more included until the next add.
  std::size_t size() const EXCLUDES(m_mutex);

 private:
  struct key {
    std::string index_path;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    // Also moves when a copy writes over the file in place and sets its old time again.
    int64_t changed_ns = 0;
    int64_t media_size = 0;

    auto fields() const {
      return std::tie(index_path, device, inode, size, modified_ns, changed_ns, media_size);
    }
    bool operator<(const key& other) const { return fields() < other.fields(); }
    bool operator==(const key& other) const { return fields() == other.fields(); }
  };

  // The key of the file's current version; false when either file cannot be looked at or
  // the index is not a regular file.
  static bool key_of(const std::string& media_path, key& found);
  // The table kept under `k` while a session still holds it, else null.
  std::shared_ptr<const ts_index_table> find(const key& k) const REQUIRES(m_mutex);
  // Keeps `table` under `k`, unless another request kept one first: the one kept is returned.
  std::shared_ptr<const ts_index_table> add(const key& k,
                                            std::shared_ptr<const ts_index_table> table)
      REQUIRES(m_mutex);

  mutable mutex m_mutex;
  std::map<key, std::weak_ptr<const ts_index_table>> m_entries GUARDED_BY(m_mutex);
};

#endif
