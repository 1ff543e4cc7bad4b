// Paths compared as text.
#include "ground/path_text.h"

#include <optional>
#include <vector>

namespace vostal {

namespace {

constexpr std::string_view kRoot = "/";
constexpr std::string_view kUp = "..";

// The names of a path as written: the root first for an absolute path, then every name
// but empty ones and ".".
class WrittenNames {
 public:
  explicit WrittenNames(std::string_view text) : text_(text), root_(text.starts_with('/')) {}

  std::optional<std::string_view> next() {
    if (root_) {
      root_ = false;
      return kRoot;
    }
    while (at_ <= text_.size()) {
      std::size_t slash = text_.find('/', at_);
      if (slash == std::string_view::npos) slash = text_.size();
      const std::string_view name = text_.substr(at_, slash - at_);
      at_ = slash + 1;
      if (!name.empty() && name != ".") return name;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  bool root_;
  std::size_t at_ = 0;
};

bool climbs(std::string_view text) {
  if (text.find(kUp) == std::string_view::npos) return false;
  WrittenNames names(text);
  while (auto name = names.next()) {
    if (*name == kUp) return true;
  }
  return false;
}

// The names of a path once each ".." has taken back the name before it. Most paths have
// no "..": their names are read straight from the text.
class NormalNames {
 public:
  explicit NormalNames(std::string_view text) : written_(text) {
    if (!climbs(text)) return;
    normalised_ = true;
    WrittenNames names(text);
    while (auto name = names.next()) {
      if (*name != kUp || names_.empty() || names_.back() == kUp) {
        names_.push_back(*name);
      } else if (names_.back() != kRoot) {
        names_.pop_back();
      }
    }
  }

  std::optional<std::string_view> next() {
    if (!normalised_) return written_.next();
    if (at_ == names_.size()) return std::nullopt;
    return names_[at_++];
  }

 private:
  WrittenNames written_;
  bool normalised_ = false;
  std::vector<std::string_view> names_;
  std::size_t at_ = 0;
};

bool text_lies_in(std::string_view path, std::string_view folder) {
  if (path.empty() || folder.empty()) return false;
  if (path == folder) return true;
  NormalNames path_names(path);
  NormalNames folder_names(folder);
  while (auto name = folder_names.next()) {
    if (path_names.next() != name) return false;
  }
  // What is left must go down from the folder: not climb out of it, nor start at the root
  // when the folder is a relative one without names (".").
  const auto rest = path_names.next();
  return rest != kUp && rest != kRoot;
}

}  // namespace

bool path_lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return text_lies_in(path.native(), folder.native());
}

bool drive_path_lies_in(std::string_view path, std::string_view folder) { return text_lies_in(path, folder); }

std::vector<std::string_view> drive_path_names(std::string_view path) {
  std::vector<std::string_view> names;
  NormalNames normal(path);
  while (auto name = normal.next()) names.push_back(*name);
  return names;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  NormalNames a_names(a.native());
  NormalNames b_names(b.native());
  for (;;) {
    auto a_name = a_names.next();
    if (a_name != b_names.next()) return false;
    if (!a_name) return true;
  }
}

}  // namespace vostal
