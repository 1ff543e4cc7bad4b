// Attribute words of entries, placeholders included.
#include "cloud/placeholder_attributes.h"

#include "cloud/record_store.h"

namespace vostal::cloud {

// Links and other non-regular, non-folder entries get a reparse tag and nothing else; a folder
// gets its directory bit, and only an entry with a record gets the cloud tag plus offline, recall
// and pin bits.
EntryAttributes attributes_for(const struct stat& st, const PlaceholderRecord* record) {
  if (S_ISLNK(st.st_mode)) return {attr::kReparsePoint, attr::kTagSymlink};
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder && !S_ISREG(st.st_mode)) return {attr::kReparsePoint, attr::kTagSpecialFile};
  EntryAttributes out;
  if (folder) out.attributes |= attr::kDirectory;
  if (!record) return out;
  out.attributes |= attr::kReparsePoint;
  out.reparse_tag = attr::kTagCloud;
  // The check is against the entry's present st_size, so a record covering an older, shorter
  // length still counts as not fully on disk.
  if (!folder && !record->fully_on_disk(static_cast<std::uint64_t>(st.st_size)))
    out.attributes |= attr::kOffline | attr::kRecallOnDataAccess;
  if (record->pin == PinState::Pinned) out.attributes |= attr::kPinned;
  if (record->pin == PinState::Unpinned) out.attributes |= attr::kUnpinned;
  return out;
}

Result<EntryAttributes> entry_attributes(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return fail(last_os_error());
  // Only regular files and folders have their record read; anything else reports as a plain entry.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return attributes_for(st, nullptr);
  auto record = read_record(path, follow_links);
  if (!record) {
    // A record we cannot read still marks a placeholder; its content counts as absent.
    PlaceholderRecord unknown;
    return attributes_for(st, &unknown);
  }
  // A record read with nothing in it means no placeholder, so the entry reports plain.
  return attributes_for(st, record->has_value() ? &**record : nullptr);
}

}  // namespace vostal::cloud
