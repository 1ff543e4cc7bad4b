// The process-wide table of open files, keyed by device and inode.
#include "cloud/open_registry.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace vostal::cloud {

namespace {

// A file's count of shared opens and whether an exclusive open holds it; release erases an entry
// once both are gone.
struct Opens {
  int shared = 0;
  bool exclusive = false;
};

struct Table {
  std::mutex mu;
  std::map<std::pair<dev_t, ino_t>, Opens> files;
};

// Reached only through this function, so the table exists before any first acquire whatever the
// order of static starts.
Table& table() {
  static Table* t = new Table;  // outlives every static that may still hold an open
  return *t;
}

}  // namespace

// With two shared opens the count is 2, so an exclusive ask fails with EBUSY, and any ask fails
// while exclusive is set.
Result<FileOpen> FileOpen::acquire(dev_t dev, ino_t ino, bool exclusive) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  Opens& o = t.files[{dev, ino}];
  if (o.exclusive || (exclusive && o.shared > 0)) {
    if (o.shared == 0 && !o.exclusive) t.files.erase({dev, ino});
    return fail(SyncError::io(EBUSY));
  }
  if (exclusive) {
    o.exclusive = true;
  } else {
    ++o.shared;
  }
  return FileOpen(dev, ino, exclusive);
}

// Taking held_ leaves the moved-from object holding nothing, so its destructor gives back no
// count.
FileOpen::FileOpen(FileOpen&& other) noexcept
    : dev_(other.dev_), ino_(other.ino_), exclusive_(other.exclusive_), held_(std::exchange(other.held_, false)) {}

FileOpen& FileOpen::operator=(FileOpen&& other) noexcept {
  if (this != &other) {
    release();
    dev_ = other.dev_;
    ino_ = other.ino_;
    exclusive_ = other.exclusive_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

FileOpen::~FileOpen() { release(); }

// Clearing held_ first makes a second release, by the destructor after a move-assignment say, do
// nothing.
void FileOpen::release() {
  if (!held_) return;
  held_ = false;
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.files.find({dev_, ino_});
  if (it == t.files.end()) return;
  if (exclusive_) {
    it->second.exclusive = false;
  } else {
    --it->second.shared;
  }
  // Erasing at zero keeps the map to files open now: one shared open released removes its entry.
  if (!it->second.exclusive && it->second.shared == 0) t.files.erase(it);
}

}  // namespace vostal::cloud
