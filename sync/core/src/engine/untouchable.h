// The paths here that nothing may touch: what the scan could not read or could not use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vostal {

class UntouchablePaths {
 public:
  UntouchablePaths() = default;
  explicit UntouchablePaths(const std::vector<std::string>& paths);

  // True when the path, or any folder above it, is untouchable. The empty entry stands
  // for the root itself, which could not be read: then every path is untouchable.
  bool covers(std::string_view path) const;
  bool empty() const { return paths_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> paths_;
};

}  // namespace vostal
