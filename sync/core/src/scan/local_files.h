// The files one scan found, kept compactly: each relative path once in a path table,
// per file its size, last-write time and the listed folder it is in. The on-disk path
// is not kept: it is the folder as listed joined with the name as listed, and the
// listed name is kept only where it differs from the path's own last name (a name
// listed in another normalization form).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/path_table.h"
#include "lib/text_arena.h"

namespace vostal {

// What the scan knows of one file, standing on its own. Two facts describe the same
// file state when size and mtime are equal; path does not take part.
struct LocalFact {
  std::string path;  // the full path as found on the disk, name not normalized
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // last-write time, Unix nanoseconds; 0 before 1970
};

// One file of the table.
struct LocalFile {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // last-write time, Unix nanoseconds; 0 before 1970
  std::uint32_t folder = 0;
};

// How many files a scan found and how long their paths were: the next scan of the
// same folder sizes its tables from it.
struct ScanSize {
  std::size_t files = 0;
  std::size_t text_bytes = 0;
};

class LocalFiles {
 public:
  using Index = PathTable::Index;
  static constexpr Index kNone = PathTable::kNone;

  LocalFiles() = default;
  explicit LocalFiles(std::filesystem::path root) : root_(std::move(root)) {}

  // Sizes the tables for a scan like an earlier one.
  void expect(const ScanSize& size);
  ScanSize scan_size() const { return {count_, paths_.text_bytes()}; }

  // A listed folder, given as found on the disk; its number goes with its files.
  std::uint32_t add_folder(std::string_view on_disk);
  // A file at the relative path, listed under this name in that folder. A second file
  // at the same relative path (the same name in another normalization form) replaces
  // the first. Gives the path's number.
  Index record(std::string_view relative, std::string_view listed_name, std::uint32_t folder, std::uint64_t size,
               std::uint64_t mtime);
  // A name was listed in another normalization form than its path gives it: from here on,
  // a path may come twice and each is looked up as it is recorded. Until then every path
  // is the names' bytes as listed, all different, and the lookup takes them in at once
  // when index_paths is called.
  void note_composed_name() { listed_paths_only_ = false; }
  void index_paths() { paths_.index_pending(); }

  // Files.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool contains(std::string_view relative) const { return find(relative) != kNone; }
  // The file's path number, or kNone when there is no file at the path.
  Index find(std::string_view relative) const;
  // The fact of the file at the path; std::out_of_range when there is none, as a map's at().
  LocalFact at(std::string_view relative) const;
  // Calls visit(index) for every file, in the order they were found.
  template <class Visit>
  void each(Visit visit) const {
    for (Index i = 0; i < files_.size(); ++i) {
      if (files_[i].folder != kNoFile) visit(i);
    }
  }

  // By path number: the file there (null when none), its relative path, its path on the
  // disk and its fact.
  const LocalFile* file(Index index) const {
    return index < files_.size() && files_[index].folder != kNoFile ? &files_[index] : nullptr;
  }
  std::string_view path(Index index) const { return paths_.path(index); }
  std::string disk_path(Index index) const;
  // Whether the file's path on the disk is `on_disk`, told without building it.
  bool disk_path_is(Index index, std::string_view on_disk) const;
  LocalFact fact(Index index) const;

  // The path table is shared with the other sides of a plan: paths without a file here
  // are added to it, and a plan moves files from one path to another.
  std::size_t path_count() const { return paths_.size(); }
  Index find_path(std::string_view relative) const { return paths_.find(relative); }
  Index add_path(std::string_view relative) { return paths_.add(relative).first; }
  // The same, a few paths after look_ahead gave the path's hash and fetched where its
  // lookup starts: many lookups one after another then overlap their waits for memory.
  Index add_path(std::string_view relative, std::uint32_t hash) { return paths_.add(relative, hash).first; }
  std::uint32_t look_ahead(std::string_view relative) const {
    const std::uint32_t hash = paths_.hash_of(relative);
    paths_.prefetch(hash);
    return hash;
  }
  void reserve_paths(std::size_t paths) { paths_.reserve(paths); }
  // Frees the table that finds a path's number; find_path then goes through every path.
  void drop_path_lookup() { paths_.drop_lookup(); }
  // A file now at this path with this size and time, found on the disk at the root
  // joined with its relative path.
  void place(Index index, std::uint64_t size, std::uint64_t mtime);
  void remove(Index index);

 private:
  static constexpr std::uint32_t kNoFile = UINT32_MAX;
  static constexpr std::uint32_t kUnderRoot = UINT32_MAX - 1;

  LocalFile& slot(Index index);

  std::filesystem::path root_;
  PathTable paths_;
  std::vector<LocalFile> files_;  // by path number; folder kNoFile where there is no file
  std::size_t count_ = 0;
  bool listed_paths_only_ = true;
  TextArena disk_texts_;                                // listed folders and differing listed names
  std::vector<std::string_view> folders_;               // by folder number
  std::unordered_map<Index, std::string_view> listed_;  // path number -> listed name, where it differs
};

}  // namespace vostal
