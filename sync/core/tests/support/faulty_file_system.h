// A file system over the real disk that fails where a test asks: a chosen operation,
// optionally only at one path or at its n-th call, once or every time, with a chosen
// errno. It keeps every call it was asked, so a test can first record a clean run and
// then fail each of its steps in turn. Listings can also break in the middle, carry
// extra attribute bits or show an entry under another name (tests run as root, so
// chmod cannot make a folder unreadable, and this file system cannot hold every name).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace vostal::testing {

// The operations of the file system. Opening a subfolder of an open listing counts as
// listing that subfolder.
enum class DiskOp : std::uint8_t {
  EntryAt,
  OpenRegular,
  ReadSmall,
  RenameNoReplace,
  RenameReplace,
  SameFile,
  Remove,
  MakeFolders,
  RemoveIfEmpty,
  SyncFolder,
  List,
};

std::string_view disk_op_name(DiskOp op);

struct DiskCall {
  DiskOp op;
  std::filesystem::path path;
  std::filesystem::path other;  // the second path of a rename or same_file

  bool operator==(const DiskCall&) const = default;
};

struct DiskFault {
  DiskOp op;
  int error = EIO;
  std::optional<std::filesystem::path> path;  // only calls at this path (the first path of a rename)
  std::size_t nth = 0;                        // only the n-th matching call (from 1); 0: every one
  bool once = true;                           // gone after it struck
};

// A fault that fails exactly the call at this place of a recorded run (from 0): the
// n-th call of its operation at its path, for a run that makes the same calls there.
DiskFault fault_at_call(const std::vector<DiskCall>& recorded, std::size_t index, int errno_value);

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& disk = system_file_system());

  // A failed same_file answers false.
  void inject(DiskFault fault);
  // Fails the operation at this path every time (opening a listing, for one).
  void fail_always(DiskOp op, const std::filesystem::path& path, int errno_value);
  void clear_faults();
  // Faults injected that have not struck yet (those that strike always included).
  std::size_t pending_faults() const;

  // Every call so far, in order, failed ones included.
  std::vector<DiskCall> calls() const;
  void clear_calls();

  // The folder's listing yields one error with the errno after this many entries.
  void fail_listing_after(const std::filesystem::path& folder, std::size_t entries, int errno_value);
  // The entry at this path is listed with these attribute bits and reparse tag added.
  void add_attributes(const std::filesystem::path& entry, std::uint32_t attributes, std::uint32_t reparse_tag = 0);
  // The entry at this path is listed under another name.
  void list_as(const std::filesystem::path& entry, std::string listed_name);
  // Its listings report placeholders, as those of a folder with files on demand do.
  void report_placeholders();

  Result<std::unique_ptr<FolderListing>> open(const std::filesystem::path& folder) override;
  Result<EntryFacts> entry_at(const std::filesystem::path& path) override;
  Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) override;
  Result<std::string> read_small(const std::filesystem::path& path, std::size_t cap) override;
  Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<void> make_folders(const std::filesystem::path& path) override;
  Result<void> remove_if_empty(const std::filesystem::path& folder) override;
  Result<void> sync_folder(const std::filesystem::path& folder) override;

  // Shared with the open listings, which outlive no test but may outlive a call.
  struct State {
    mutable std::mutex mu;
    std::vector<DiskCall> calls;
    struct Armed {
      DiskFault fault;
      std::size_t matched = 0;  // calls it has matched so far
    };
    std::vector<Armed> faults;
    std::map<std::filesystem::path, std::pair<std::size_t, int>> listing_errors;
    std::map<std::filesystem::path, std::pair<std::uint32_t, std::uint32_t>> attributes;
    std::map<std::filesystem::path, std::string> listed_names;
    bool placeholders = false;

    // Records the call; the errno of the fault it meets, or 0.
    int call(DiskOp op, const std::filesystem::path& path, const std::filesystem::path& other = {});
  };

 private:
  FileSystem& disk_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vostal::testing
