// Peak heap of a measured stretch of a benchmark: replaces operator new and delete,
// so include it in exactly one source file of each benchmark program.
#pragma once

#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace heap_peak {

// Live and peak bytes of operator new while a window is open. Heap the allocator already
// handed out before the window (and may hand out again) does not hide the window's own
// use, as a resident-size figure would.
inline std::atomic<bool> counting{false};
inline std::atomic<long long> live{0};
inline std::atomic<long long> peak{0};
inline sqlite3_int64 sqlite_at_start = 0;

inline void note_alloc(void* p) {
  if (!p || !counting.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<long long>(malloc_usable_size(p));
  const long long now = live.fetch_add(size) + size;
  long long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

inline void note_free(void* p) {
  if (p && counting.load(std::memory_order_relaxed)) live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

// SQLite allocates with malloc, not operator new: its own high-water mark covers it.
inline void start() {
  live = 0;
  peak = 0;
  sqlite3_int64 highwater = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_at_start, &highwater, 1);
  counting = true;
}

// Peak bytes since start(): operator new's peak plus SQLite's.
inline long long stop() {
  counting = false;
  sqlite3_int64 current = 0;
  sqlite3_int64 highwater = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highwater, 0);
  return peak.load() + (highwater - sqlite_at_start);
}

}  // namespace heap_peak

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  heap_peak::note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  heap_peak::note_free(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  heap_peak::note_free(p);
  std::free(p);
}
