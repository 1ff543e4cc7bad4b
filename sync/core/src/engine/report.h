// The outcome of one folder's turn and its JSON form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vostal {

// A path with the text that explains it (a note or a failure).
using PathNote = std::pair<std::string, std::string>;

// Field order is the key order of the JSON form; keep them together.
struct Report {
  std::uint64_t sent = 0;
  std::uint64_t fetched = 0;
  std::uint64_t moved = 0;
  std::uint64_t kept_both = 0;
  std::uint64_t removed_here = 0;
  std::uint64_t removed_there = 0;
  std::uint64_t cleared = 0;
  std::uint64_t same = 0;
  std::uint64_t held = 0;
  std::uint64_t held_in = 0;
  std::vector<PathNote> odd;
  std::vector<PathNote> problems;
  bool again = false;
  bool full = false;
  std::uint64_t big = 0;
  std::uint64_t placed = 0;
  std::uint64_t freed = 0;

  bool operator==(const Report&) const = default;
};

// The report as a JSON object, keys in field order, counts as unsigned integers
// (exact beyond 2^53), `odd` and `problems` as arrays of [path, text].
nlohmann::ordered_json report_json(const Report& report);

// The same object written compactly.
std::string report_json_text(const Report& report);

}  // namespace vostal
