// A file system over another that lets a test act at a chosen moment of the engine's work:
// right after a rename, or when something is first found at a path. The user's hand, put
// exactly where the engine cannot expect it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_system.h"

namespace vostal::testing {

class HookedFileSystem final : public FileSystem {
 public:
  using Hook = std::function<void()>;

  explicit HookedFileSystem(FileSystem& disk) : disk_(disk) {}

  // Runs once, right after the first rename onto this path succeeded.
  void after_rename_to(std::filesystem::path path, Hook hook) {
    rename_path_ = std::move(path);
    rename_hook_ = std::move(hook);
  }
  // Runs once, when entry_at first finds something at this path, before it answers.
  void when_found(std::filesystem::path path, Hook hook) {
    found_path_ = std::move(path);
    found_hook_ = std::move(hook);
  }
  bool fired() const { return fired_; }

  Result<std::unique_ptr<FolderListing>> open(const std::filesystem::path& folder) override {
    return disk_.open(folder);
  }
  Result<EntryFacts> entry_at(const std::filesystem::path& path) override {
    if (found_hook_ && path == found_path_ && disk_.entry_at(path)) fire(found_hook_);
    return disk_.entry_at(path);
  }
  Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) override {
    return disk_.open_regular(path, flags, mode);
  }
  Result<std::string> read_small(const std::filesystem::path& path, std::size_t cap) override {
    return disk_.read_small(path, cap);
  }
  Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return after_rename(disk_.rename_no_replace(from, to), to);
  }
  Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return after_rename(disk_.rename_replace(from, to), to);
  }
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) override {
    return disk_.same_file(a, b);
  }
  Result<void> remove(const std::filesystem::path& path) override { return disk_.remove(path); }
  Result<void> make_folders(const std::filesystem::path& path) override { return disk_.make_folders(path); }
  Result<void> remove_if_empty(const std::filesystem::path& folder) override { return disk_.remove_if_empty(folder); }
  Result<void> sync_folder(const std::filesystem::path& folder) override { return disk_.sync_folder(folder); }

 private:
  Result<void> after_rename(Result<void> moved, const std::filesystem::path& to) {
    if (moved && rename_hook_ && to == rename_path_) fire(rename_hook_);
    return moved;
  }
  void fire(Hook& hook) {
    Hook once = std::move(hook);
    hook = nullptr;
    fired_ = true;
    once();
  }

  FileSystem& disk_;
  std::filesystem::path rename_path_;
  Hook rename_hook_;
  std::filesystem::path found_path_;
  Hook found_hook_;
  bool fired_ = false;
};

}  // namespace vostal::testing
