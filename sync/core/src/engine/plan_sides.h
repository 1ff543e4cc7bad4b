// The three sides of a plan in compact tables: the scan's path table, shared by the
// base and drive rows (each path stored once), and per path the row of each table, read
// in place from the rows the Session keeps. Dropping the tables frees a few large blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/resident_rows.h"
#include "scan/local_files.h"

namespace vostal {

// L has the size and mtime recorded in B: the comparison reads no content of such a file.
inline bool local_unchanged_against(const BaseRow& b, const LocalFile& l) {
  return l.size == b.size && l.mtime == static_cast<std::uint64_t>(b.lmtime);
}

// R exists, has a sha, and that sha is B's.
inline bool remote_agrees(const BaseRow& b, const RemoteRow* r) {
  return r != nullptr && r->sha.present() && r->sha == b.sha;
}

// The drive row names the base row's file; mostly it shares the base row's id text, which
// settles it without reading either text.
inline bool same_id(const BaseRow& b, const RemoteRow& r) {
  return b.id_text.same_place(r.id_text) || b.id() == r.id();
}

class PlanSides {
 public:
  using Index = LocalFiles::Index;
  static constexpr Index kNone = LocalFiles::kNone;

  PlanSides() = default;
  // The scan's files are the local side; base and drive rows are added to its paths.
  explicit PlanSides(LocalFiles local);

  // Base and drive rows at the scan's paths, numbering the paths the scan did not find
  // in the order the rows give them. A second row at a path already holding one of the
  // same side is not taken. The rows are read where they are, so they are kept alive.
  // `numbers`, where given, holds the path number an earlier plan gave each of the rows'
  // paths: each is tried first, checked against the path's text, and it is left holding
  // this plan's numbers (none where no base row was added).
  void add_rows(std::shared_ptr<const ResidentRows> rows, std::vector<Index>* numbers = nullptr);

  // Every path any side held, numbered; a moved file leaves its old path without sides.
  std::size_t path_count() const { return local_.path_count(); }
  std::string_view path(Index index) const { return local_.path(index); }
  Index find(std::string_view path) const { return local_.find_path(path); }

  // The side's entry at a path number (kNone included), or null.
  const BaseRow* base(Index index) const { return row_at(base_at_, rows_->base(), index); }
  const RemoteRow* remote(Index index) const { return row_at(remote_at_, rows_->remote(), index); }
  const LocalFile* local(Index index) const { return index == kNone ? nullptr : local_.file(index); }

  std::size_t base_rows() const { return base_count_; }
  std::size_t local_files() const { return local_.size(); }
  // Local files with a base row they are unchanged against, as the rows were added (before
  // any move): every other local file is new or changed.
  std::size_t local_unchanged() const { return unchanged_count_; }
  // Whether the path held, as the rows were added, a local file unchanged against its base
  // row and a drive row of the same file with the base row's content; none where a move
  // changed the path's sides since, or no base row was added (none can be in step then).
  std::optional<bool> in_step_as_added(Index index) const {
    if (index >= steps_.size() || steps_[index] == kMoved) return std::nullopt;
    return steps_[index] == kInStep;
  }
  // Whether the path held, as the rows were added and no move changed it since, a local file
  // unchanged against its base row.
  bool unchanged_as_added(Index index) const {
    return index < steps_.size() && (steps_[index] == kUnchanged || steps_[index] == kInStep);
  }

  // The local file at a path number as a fact of its own, its path on the disk included.
  LocalFact local_fact(Index index) const { return local_.fact(index); }
  std::string disk_path(Index index) const { return local_.disk_path(index); }
  // The scan's table itself.
  const LocalFiles& local_table() const { return local_; }

  // Frees the table that finds a path's number from its text: find() still answers, slowly.
  void drop_path_lookup() { local_.drop_path_lookup(); }
  // The scan's table with every path of the three sides, for what outlives the plan's work.
  LocalFiles take_local() { return std::move(local_); }

  // Moves re-key a side's entry from one path to another that side has no entry at.
  void move_base(Index from, Index to) { move(base_at_, from, to); }
  void move_remote(Index from, Index to) { move(remote_at_, from, to); }
  // The local file leaves `from` and stands at `to`, at the root joined with that path.
  void move_local(Index from, Index to);

 private:
  template <class Row>
  static const Row* row_at(const std::vector<Index>& at, const std::vector<Row>& rows, Index index) {
    if (index >= at.size() || at[index] == kNone) return nullptr;
    return &rows[at[index]];
  }
  void move(std::vector<Index>& at, Index from, Index to);
  // What the rows told of both paths no longer holds.
  void note_moved(Index from, Index to);
  // The path's number, with room for it in both row maps; the hash from look_ahead.
  Index path_number(std::string_view path, std::uint32_t hash);
  // Room in both row maps for a path number.
  Index with_room(Index index);

  LocalFiles local_;
  std::shared_ptr<const ResidentRows> rows_ = std::make_shared<const ResidentRows>();
  std::vector<Index> base_at_;       // by path number: the row in rows_->base(), or kNone
  std::vector<Index> remote_at_;     // by path number: the row in rows_->remote(), or kNone
  std::size_t base_count_ = 0;       // base rows taken
  std::size_t unchanged_count_ = 0;  // of those, the ones the local file at their path is unchanged against
  // By path number, as the rows were added: the local file unchanged against the base row,
  // and then the drive row in step with both too; or the path's sides moved since.
  static constexpr std::uint8_t kUnchanged = 1;
  static constexpr std::uint8_t kInStep = 2;
  static constexpr std::uint8_t kMoved = 3;
  std::vector<std::uint8_t> steps_;
};

}  // namespace vostal
