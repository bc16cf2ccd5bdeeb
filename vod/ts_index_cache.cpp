#include "vod/ts_index_cache.h"

#include <sys/stat.h>

#include <iterator>
#include <utility>

#include "core/mutex_lock.h"

namespace {

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

bool ts_index_cache::key_of(const std::string& media_path, key& found) {
  found.index_path = media_path + ".index";
  struct stat media;
  struct stat index;
  if (::stat(media_path.c_str(), &media) != 0 || ::stat(found.index_path.c_str(), &index) != 0 ||
      !S_ISREG(index.st_mode)) {
    return false;
  }
  found.device = static_cast<uint64_t>(index.st_dev);
  found.inode = static_cast<uint64_t>(index.st_ino);
  found.size = static_cast<int64_t>(index.st_size);
  found.modified_ns = nanoseconds(index.st_mtim);
  found.changed_ns = nanoseconds(index.st_ctim);
  found.media_size = static_cast<int64_t>(media.st_size);
  return true;
}

std::shared_ptr<const ts_index_table> ts_index_cache::acquire(const std::string& media_path) {
  key before;
  // A file that cannot be looked at is loaded as ever (the load says what is wrong), and
  // not kept: there is nothing to know its version by.
  if (!key_of(media_path, before)) return ts_index_table::open(media_path);
  {
    mutex_lock lock(m_mutex);
    if (auto kept = find(before)) return kept;
  }
  auto table = ts_index_table::open(media_path);
  if (!table) return nullptr;
  // Kept only when the file did not change while it was read: what was read may belong to
  // either version, and the next request gets a table of its own version anyway.
  key after;
  if (!key_of(media_path, after) || !(after == before)) return table;
  mutex_lock lock(m_mutex);
  return add(before, std::move(table));
}

std::size_t ts_index_cache::size() const {
  mutex_lock lock(m_mutex);
  return m_entries.size();
}

std::shared_ptr<const ts_index_table> ts_index_cache::find(const key& k) const {
  const auto at = m_entries.find(k);
  return at == m_entries.end() ? nullptr : at->second.lock();
}

std::shared_ptr<const ts_index_table> ts_index_cache::add(
    const key& k, std::shared_ptr<const ts_index_table> table) {
  if (auto first = find(k)) return first;
  for (auto at = m_entries.begin(); at != m_entries.end();) {
    at = at->second.expired() ? m_entries.erase(at) : std::next(at);
  }
  m_entries[k] = table;
  return table;
}
