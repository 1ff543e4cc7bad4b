// Relative paths stored once and numbered in the order they came: each path's text sits
// in an arena, and an open-addressing table finds a path's number from its text. Other
// tables keep their facts in arrays indexed by these numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/text_arena.h"

namespace vostal {

class PathTable {
 public:
  using Index = std::uint32_t;
  static constexpr Index kNone = UINT32_MAX;
  using Hasher = std::uint32_t (*)(std::string_view);

  // The hasher is for tests that need paths to collide.
  explicit PathTable(Hasher hasher = hash_path) : hasher_(hasher) {}

  // Room for this many paths holding this many bytes of text in all, without regrowing.
  void reserve(std::size_t paths, std::size_t text_bytes = 0);

  std::size_t size() const { return entries_.size(); }
  std::size_t text_bytes() const { return texts_.text_bytes(); }
  // The heap the table holds, texts included.
  std::size_t heap_bytes() const {
    return texts_.heap_bytes() + entries_.capacity() * sizeof(Entry) + slots_.capacity() * sizeof(Slot);
  }

  // The path's number, or kNone.
  Index find(std::string_view path) const;
  Index find(std::string_view path, std::uint32_t hash) const;
  // Frees the table that finds paths; the next add makes it anew, and until then find
  // goes through every path.
  void drop_lookup() {
    std::vector<Slot>().swap(slots_);
    indexed_ = 0;
  }
  // The path's number and whether it was added now.
  std::pair<Index, bool> add(std::string_view path);
  // The same with the path's hash already made (hash_of).
  std::pair<Index, bool> add(std::string_view path, std::uint32_t hash);
  // A path the caller knows is not in the table yet: numbered without looking it up. The
  // lookup takes in such paths in one pass when index_pending is called, or at the next
  // add that looks up; until then find goes through them one by one.
  Index add_new(std::string_view path);
  void index_pending();

  // The path's hash, and the slot it starts at brought towards the processor, so that
  // a lookup of it soon after finds it there: callers going through many paths make the
  // hash a few paths ahead.
  std::uint32_t hash_of(std::string_view path) const;
  void prefetch(std::uint32_t hash) const;
  std::string_view path(Index index) const { return {entries_[index].text, entries_[index].length}; }

  static std::uint32_t hash_path(std::string_view path);

 private:
  struct Entry {
    const char* text;
    std::uint32_t length;
    std::uint32_t hash;
  };
  // The hash beside the number, so that a probe past other paths reads no entry.
  struct Slot {
    std::uint32_t hash;
    Index index;
  };

  // Slots for at least this many paths at the load the table keeps.
  static std::size_t slots_for(std::size_t paths);
  void rehash(std::size_t slot_count);
  // The slot holding the path, or the empty slot where it would go.
  std::size_t probe(std::string_view path, std::uint32_t hash) const;
  // Puts the entries from `first` on into their slots, each fetched a few entries ahead.
  void place_from(std::size_t first);

  Hasher hasher_;
  TextArena texts_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // a power of two of them; index kNone where empty
  std::size_t indexed_ = 0;  // entries before this one are in the slots
};

}  // namespace vostal
