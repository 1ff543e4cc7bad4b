// The three sides of a plan in compact tables: the scan's path table, shared by the
// base and drive rows (each path stored once), the rows' texts in one arena and each
// SHA-256 as its 32 bytes. Dropping the tables frees a few large blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/state_db.h"
#include "lib/text_arena.h"
#include "scan/local_files.h"

namespace vostal {

// A content hash as the plan keeps it: the 32 bytes when the text is a SHA-256 in its
// usual 64 lowercase hexadecimal digits, any other text as it came, or none. Two compare
// equal exactly when their texts do.
class PlanSha {
 public:
  PlanSha() = default;
  // The text is kept in the arena when it is not a usual SHA-256.
  static PlanSha of(std::string_view text, TextArena& arena);

  bool present() const { return kind_ != Kind::None; }
  std::string text() const;
  bool matches(std::string_view text) const;
  bool operator==(const PlanSha& other) const;

 private:
  enum class Kind : std::uint8_t { None, Hash, Text };
  std::string_view stored_text() const;

  std::array<std::uint8_t, 32> bytes_{};  // Hash: the digest; Text: where the text is and its length
  Kind kind_ = Kind::None;
};

// A row of table base.
struct BaseRow {
  const char* id_text = nullptr;
  std::uint32_t id_length = 0;
  PlanSha sha;
  std::uint64_t size = 0;
  std::int64_t lmtime = 0;

  std::string_view id() const { return {id_text, id_length}; }
};

// A row of table remote, with what the plan reads of it.
struct RemoteRow {
  const char* id_text = nullptr;
  std::uint32_t id_length = 0;
  PlanSha sha;  // none while the drive takes the file in
  std::uint64_t size = 0;

  std::string_view id() const { return {id_text, id_length}; }
};

class PlanSides {
 public:
  using Index = LocalFiles::Index;
  static constexpr Index kNone = LocalFiles::kNone;

  PlanSides() = default;
  // The scan's files are the local side; base and drive rows are added to its paths.
  explicit PlanSides(LocalFiles local);

  // A second row at a path already holding one of the same side is not taken.
  void add_base(const BaseRowView& row);
  void add_remote(const RemoteRowView& row);

  // Every path any side held, numbered; a moved file leaves its old path without sides.
  std::size_t path_count() const { return local_.path_count(); }
  std::string_view path(Index index) const { return local_.path(index); }
  Index find(std::string_view path) const { return local_.find_path(path); }

  // The side's entry at a path number (kNone included), or null.
  const BaseRow* base(Index index) const { return row_at(base_at_, base_, index); }
  const RemoteRow* remote(Index index) const { return row_at(remote_at_, remote_, index); }
  const LocalFile* local(Index index) const { return index == kNone ? nullptr : local_.file(index); }

  std::size_t base_rows() const { return base_.size(); }
  std::size_t local_files() const { return local_.size(); }

  // The local file at a path number as a fact of its own, its path on the disk included.
  LocalFact local_fact(Index index) const { return local_.fact(index); }
  std::string disk_path(Index index) const { return local_.disk_path(index); }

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
  // The path's number, with room for it in both row maps.
  Index path_number(std::string_view path);

  LocalFiles local_;
  std::vector<Index> base_at_;    // by path number: the row in base_, or kNone
  std::vector<Index> remote_at_;  // by path number: the row in remote_, or kNone
  std::vector<BaseRow> base_;
  std::vector<RemoteRow> remote_;
  TextArena texts_;  // ids, and shas that are not usual SHA-256 texts
};

}  // namespace vostal
