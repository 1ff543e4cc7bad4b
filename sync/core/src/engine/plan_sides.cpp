// The plan's side tables: the scan's paths, with the rows found at each.
#include "engine/plan_sides.h"

#include <algorithm>
#include <array>

namespace vostal {

PlanSides::PlanSides(LocalFiles local) : local_(std::move(local)) {}

PlanSides::Index PlanSides::path_number(std::string_view path, std::uint32_t hash) {
  return with_room(local_.add_path(path, hash));
}

PlanSides::Index PlanSides::with_room(Index index) {
  // With no base rows (a first turn) the base side stays empty: no path has a row there,
  // nor is any in step.
  if (!rows_->base().empty()) {
    if (index >= base_at_.size()) base_at_.resize(local_.path_count(), kNone);
    if (index >= steps_.size()) steps_.resize(local_.path_count(), 0);
  }
  if (index >= remote_at_.size()) remote_at_.resize(local_.path_count(), kNone);
  return index;
}

void PlanSides::add_rows(std::shared_ptr<const ResidentRows> rows, std::vector<Index>* numbers) {
  rows_ = std::move(rows);
  // Base and drive mostly hold what the disk holds: sized for that, they fill without
  // moving.
  if (!rows_->base().empty()) {
    base_at_.reserve(local_.path_count());
    steps_.reserve(local_.path_count());
    steps_.resize(local_.path_count(), 0);
  }
  remote_at_.reserve(local_.path_count());
  // The rows' paths numbered in the order the rows first give them, as reading the rows
  // one by one would number them; a path no row holds any more gets no number. Until a
  // path is numbered, its place holds the number an earlier plan gave it, if any.
  std::vector<Index> number = numbers != nullptr ? std::move(*numbers) : std::vector<Index>();
  number.resize(rows_->path_count(), kNone);
  std::vector<bool> numbered(rows_->path_count(), false);
  // The earlier number, where the scan found the same path at it: a folder at rest is found
  // in the same order each time. Equal texts are one path.
  auto as_before = [&](Index path) {
    const Index guess = number[path];
    return guess < local_.path_count() && local_.path(guess) == rows_->path(path) ? guess : kNone;
  };
  // Each row's path is looked ahead a few rows before its turn: in a large table the
  // lookups lie far apart in memory, and this way their waits overlap.
  constexpr std::size_t kAhead = 8;
  std::array<std::uint32_t, kAhead> hashes{};
  std::array<Index, kAhead> found{};
  auto number_rows = [&](std::size_t count, auto path_of_row, auto take) {
    auto look_ahead = [&](std::size_t row) {
      const Index path = path_of_row(row);
      if (path == kNone || numbered[path]) return;
      found[row % kAhead] = as_before(path);
      if (found[row % kAhead] == kNone) hashes[row % kAhead] = local_.look_ahead(rows_->path(path));
    };
    for (std::size_t row = 0; row < std::min(count, kAhead); ++row) look_ahead(row);
    for (std::size_t row = 0; row < count; ++row) {
      const Index path = path_of_row(row);
      if (path != kNone) {
        // Still without a number here means it had none when looked ahead either.
        Index& n = number[path];
        if (!numbered[path]) {
          const Index before = found[row % kAhead];
          n = before != kNone ? with_room(before) : path_number(rows_->path(path), hashes[row % kAhead]);
          numbered[path] = true;
        }
        take(row, n);
      }
      if (row + kAhead < count) look_ahead(row + kAhead);
    }
  };
  number_rows(
      rows_->base().size(), [&](std::size_t row) { return rows_->base_path(row); },
      [&](std::size_t row, Index n) {
        Index& at = base_at_[n];
        if (at != kNone) return;
        at = static_cast<Index>(row);
        ++base_count_;
        if (const LocalFile* l = local(n); l != nullptr && local_unchanged_against(rows_->base()[row], *l)) {
          ++unchanged_count_;
          steps_[n] = kUnchanged;
        }
      });
  number_rows(
      rows_->remote().size(), [&](std::size_t row) { return rows_->remote_path(row); },
      [&](std::size_t row, Index n) {
        Index& at = remote_at_[n];
        if (at != kNone) return;
        at = static_cast<Index>(row);
        // The comparison counts a path in step without reading its sides again.
        if (n >= steps_.size() || steps_[n] != kUnchanged) return;
        const BaseRow& b = rows_->base()[base_at_[n]];
        const RemoteRow& r = rows_->remote()[row];
        if (remote_agrees(b, &r) && same_id(b, r)) steps_[n] = kInStep;
      });
  // A first turn keeps none: its peak would only grow.
  if (numbers == nullptr) return;
  if (rows_->base().empty()) number = std::vector<Index>();
  *numbers = std::move(number);
}

void PlanSides::note_moved(Index from, Index to) {
  if (steps_.empty()) return;  // nothing was told
  if (std::max(from, to) >= steps_.size()) steps_.resize(local_.path_count(), 0);
  steps_[from] = kMoved;
  steps_[to] = kMoved;
}

void PlanSides::move(std::vector<Index>& at, Index from, Index to) {
  note_moved(from, to);
  if (std::max(from, to) >= at.size()) at.resize(local_.path_count(), kNone);
  at[to] = at[from];
  at[from] = kNone;
}

void PlanSides::move_local(Index from, Index to) {
  note_moved(from, to);
  const LocalFile moved = *local_.file(from);
  local_.remove(from);
  local_.place(to, moved.size, moved.mtime);
}

}  // namespace vostal
