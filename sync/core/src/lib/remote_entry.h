// One file in the drive, as listings, the change feed and the state database carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vostal {

struct RemoteEntry {
  std::string id;
  std::string path;  // relative to the session's synced folder once stored
  std::uint64_t size = 0;
  double mtime = 0;  // seconds since the Unix epoch, with fraction
  std::optional<std::string> sha;

  bool operator==(const RemoteEntry&) const = default;
};

}  // namespace vostal
