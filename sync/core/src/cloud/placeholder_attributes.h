// The attribute word and reparse tag that a folder listing reports for an entry, computed from
// its file status and placeholder record the way the engine's decisions expect them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "cloud/placeholder_record.h"
#include "ground/error.h"
#include "platform/file_attributes.h"

namespace vostal::cloud {

struct EntryAttributes {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;
  bool operator==(const EntryAttributes&) const = default;
};

// record: the entry's placeholder record, or null for a plain entry.
EntryAttributes attributes_for(const struct stat& st, const PlaceholderRecord* record);

// Reads the entry itself (a link is not followed unless asked) and its record.
Result<EntryAttributes> entry_attributes(const std::filesystem::path& path, bool follow_links = false);

}  // namespace vostal::cloud
