// The rows of tables base and remote as a plan reads them, in compact tables: each path
// once in a path table, the texts in one arena and each SHA-256 as its 32 bytes. The
// Session keeps the latest rows read between turns with the stamp taken before reading
// them, so a turn whose tables have not changed since reads no row.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"
#include "lib/path_table.h"
#include "lib/state_db.h"
#include "lib/text_arena.h"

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

class ResidentRows {
 public:
  using Index = PathTable::Index;

  // Every row of both tables, with the stamp taken before the first was read.
  static Result<std::shared_ptr<const ResidentRows>> read(StateDb& db);

  // Rows in the order read; base rows first. The texts stay in this object's arena.
  void add_base(const BaseRowView& row);
  void add_remote(const RemoteRowView& row);

  // Every path of either table, numbered in the order first read.
  const PathTable& paths() const { return paths_; }
  // The rows as read, each with its path's number.
  const std::vector<BaseRow>& base() const { return base_; }
  const std::vector<RemoteRow>& remote() const { return remote_; }
  Index base_path(std::size_t row) const { return base_path_[row]; }
  Index remote_path(std::size_t row) const { return remote_path_[row]; }

  const RowsStamp& stamp() const { return stamp_; }
  // The heap these rows hold, about.
  std::size_t heap_bytes() const;

 private:
  PathTable paths_;
  std::vector<BaseRow> base_;
  std::vector<Index> base_path_;
  std::vector<RemoteRow> remote_;
  std::vector<Index> remote_path_;
  TextArena texts_;  // ids, and shas that are not usual SHA-256 texts
  RowsStamp stamp_;
};

}  // namespace vostal
