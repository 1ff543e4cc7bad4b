// The plan's side tables: the scan's paths, with the rows found at each.
#include "engine/plan_sides.h"

#include <algorithm>

namespace vostal {

PlanSides::PlanSides(LocalFiles local) : local_(std::move(local)) {}

PlanSides::Index PlanSides::path_number(std::string_view path) {
  const Index index = local_.add_path(path);
  // With no base rows (a first turn) the base side stays empty: no path has a row there.
  if (index >= base_at_.size() && !rows_->base().empty()) base_at_.resize(local_.path_count(), kNone);
  if (index >= remote_at_.size()) remote_at_.resize(local_.path_count(), kNone);
  return index;
}

void PlanSides::add_rows(std::shared_ptr<const ResidentRows> rows) {
  rows_ = std::move(rows);
  // Base and drive mostly hold what the disk holds: sized for that, they fill without
  // moving.
  if (!rows_->base().empty()) base_at_.reserve(local_.path_count());
  remote_at_.reserve(local_.path_count());
  // The rows' paths numbered in the order the rows first give them, as reading the rows
  // one by one would number them; a path no row holds any more gets no number.
  std::vector<Index> number(rows_->path_count(), kNone);
  auto number_of = [&](Index path) {
    Index& n = number[path];
    if (n == kNone) n = path_number(rows_->path(path));
    return n;
  };
  for (std::size_t row = 0; row < rows_->base().size(); ++row) {
    const Index path = rows_->base_path(row);
    if (path == kNone) continue;
    Index& at = base_at_[number_of(path)];
    if (at != kNone) continue;
    at = static_cast<Index>(row);
    ++base_count_;
  }
  for (std::size_t row = 0; row < rows_->remote().size(); ++row) {
    const Index path = rows_->remote_path(row);
    if (path == kNone) continue;
    Index& at = remote_at_[number_of(path)];
    if (at == kNone) at = static_cast<Index>(row);
  }
}

void PlanSides::move(std::vector<Index>& at, Index from, Index to) {
  if (std::max(from, to) >= at.size()) at.resize(local_.path_count(), kNone);
  at[to] = at[from];
  at[from] = kNone;
}

void PlanSides::move_local(Index from, Index to) {
  const LocalFile moved = *local_.file(from);
  local_.remove(from);
  local_.place(to, moved.size, moved.mtime);
}

}  // namespace vostal
