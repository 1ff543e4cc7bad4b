// The path table: linear probing over a power-of-two array of path numbers, the
// hash of each path kept beside its text so that most probes compare no text.
#include "lib/path_table.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace vostal {

namespace {

// At most this share of the slots is taken: seven in ten.
constexpr std::size_t kLoadTenths = 7;
constexpr std::size_t kFewestSlots = 16;

}  // namespace

std::uint32_t PathTable::hash_path(std::string_view path) {
  const std::size_t h = std::hash<std::string_view>{}(path);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::size_t PathTable::slots_for(std::size_t paths) {
  return std::bit_ceil(std::max(kFewestSlots, paths * 10 / kLoadTenths + 1));
}

void PathTable::reserve(std::size_t paths, std::size_t text_bytes) {
  entries_.reserve(paths);
  if (text_bytes > texts_.text_bytes()) texts_.reserve(text_bytes - texts_.text_bytes());
  if (slots_for(paths) > slots_.size()) rehash(slots_for(paths));
}

std::size_t PathTable::probe(std::string_view path, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& at = slots_[slot];
    if (at.index == kNone) return slot;
    if (at.hash != hash) continue;
    const Entry& e = entries_[at.index];
    if (std::string_view(e.text, e.length) == path) return slot;
  }
}

std::uint32_t PathTable::hash_of(std::string_view path) const { return hasher_(path); }

void PathTable::prefetch(std::uint32_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

PathTable::Index PathTable::find(std::string_view path) const {
  if (entries_.empty()) return kNone;
  return find(path, hasher_(path));
}

PathTable::Index PathTable::find(std::string_view path, std::uint32_t hash) const {
  if (entries_.empty()) return kNone;
  if (slots_.empty()) {
    for (Index i = 0; i < entries_.size(); ++i) {
      if (this->path(i) == path) return i;
    }
    return kNone;
  }
  const Index found = slots_[probe(path, hash)].index;
  if (found != kNone) return found;
  // Paths added without a lookup and not yet taken into it.
  for (std::size_t i = indexed_; i < entries_.size(); ++i) {
    if (entries_[i].hash == hash && this->path(static_cast<Index>(i)) == path) return static_cast<Index>(i);
  }
  return kNone;
}

std::pair<PathTable::Index, bool> PathTable::add(std::string_view path) { return add(path, hasher_(path)); }

PathTable::Index PathTable::add_new(std::string_view path) {
  const std::string_view kept = texts_.keep(path);
  const auto index = static_cast<Index>(entries_.size());
  entries_.push_back({kept.data(), static_cast<std::uint32_t>(kept.size()), hasher_(path)});
  return index;
}

void PathTable::index_pending() {
  if (indexed_ == entries_.size()) return;
  if (slots_for(entries_.size()) > slots_.size()) {
    rehash(slots_for(entries_.size()));
  } else {
    place_from(indexed_);
  }
}

std::pair<PathTable::Index, bool> PathTable::add(std::string_view path, std::uint32_t hash) {
  if (slots_for(entries_.size() + 1) > slots_.size()) {
    rehash(slots_for(entries_.size() + 1));
  } else {
    index_pending();
  }
  const std::size_t slot = probe(path, hash);
  if (slots_[slot].index != kNone) return {slots_[slot].index, false};
  const std::string_view kept = texts_.keep(path);
  const auto index = static_cast<Index>(entries_.size());
  entries_.push_back({kept.data(), static_cast<std::uint32_t>(kept.size()), hash});
  slots_[slot] = {hash, index};
  indexed_ = entries_.size();
  return {index, true};
}

void PathTable::rehash(std::size_t slot_count) {
  std::vector<Slot>().swap(slots_);
  slots_.assign(slot_count, Slot{0, kNone});
  place_from(0);
}

void PathTable::place_from(std::size_t first) {
  // The slots lie far apart in a large table: each is fetched this many entries ahead, so
  // that the wait for one overlaps the placing of the others.
  constexpr std::size_t kAhead = 8;
  const std::size_t mask = slots_.size() - 1;
  const std::size_t count = entries_.size();
  for (std::size_t i = first; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(&slots_[entries_[i + kAhead].hash & mask], 1);
    std::size_t slot = entries_[i].hash & mask;
    while (slots_[slot].index != kNone) slot = (slot + 1) & mask;
    slots_[slot] = {entries_[i].hash, static_cast<Index>(i)};
  }
  indexed_ = count;
}

}  // namespace vostal
