// The drive's rows of a full listing while its pages come in, kept compactly until they
// replace the table: each row one record in an arena (its size, time and the lengths of
// its texts, then the id, the path and the hash; a hash of 64 lowercase hexadecimal digits
// as its 32 bytes, any other as it came), found through blocks of pointers that never move.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/remote_entry.h"
#include "lib/state_db.h"
#include "lib/text_arena.h"

namespace vostal {

class FullListing {
 public:
  void add(const RemoteEntry& entry);

  std::size_t size() const { return count_; }
  // The row as it was added. Its texts stay valid until the next call.
  RemoteRowView row(std::size_t index) const;

 private:
  static constexpr std::size_t kBlockRows = 4096;

  TextArena texts_;
  std::vector<std::unique_ptr<const char*[]>> blocks_;
  std::size_t count_ = 0;
  std::string record_;  // where a row's record is put together
  mutable char hex_[64] = {};
};

// Gives a full listing to the state database: all its rows or none replace table remote.
Result<void> replace_remote_rows(StateDb& db, const FullListing& listing);

}  // namespace vostal
