// Reading /proc/self/mountinfo: one line a mount, its fields split by spaces, names with their
// spaces, tabs, newlines and backslashes written as octal escapes.
#include "cloud/mount_table.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

// A backslash followed by exactly three octal digits, all within the field; a backslash without
// them is kept as it is.
bool octal_escape_at(const std::string& field, std::size_t i) {
  if (field[i] != '\\' || i + 3 >= field.size()) return false;
  for (std::size_t k = i + 1; k <= i + 3; ++k) {
    if (field[k] < '0' || field[k] > '7') return false;
  }
  return true;
}

std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Each escape becomes one byte, its digits read in base 8: "a\040b" gives "a b". The loop's
    // own step plus these three skip all four characters.
    if (octal_escape_at(field, i)) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// "36 35 98:0 /root /point opts - type source super-opts"
std::optional<MountEntry> parse_line(const std::string& line) {
  std::istringstream fields(line);
  std::string id, parent, numbers, root, point;
  // Lines with fewer than five leading fields are dropped.
  if (!(fields >> id >> parent >> numbers >> root >> point)) return std::nullopt;
  std::string field;
  // Skips the optional fields, of any number, up to the lone "-" that ends them.
  while (fields >> field && field != "-") {
  }
  std::string type, source, options;
  if (!(fields >> type >> source)) return std::nullopt;
  // The super options may be missing; they are left empty then.
  fields >> options;
  const auto colon = numbers.find(':');
  if (colon == std::string::npos) return std::nullopt;
  MountEntry entry;
  try {
    // The device is rebuilt from "major:minor"; numbers that do not parse drop the line.
    entry.dev = makedev(std::stoul(numbers.substr(0, colon)), std::stoul(numbers.substr(colon + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  entry.point = unescaped(point);
  entry.type = unescaped(type);
  entry.options = unescaped(options);
  return entry;
}

}  // namespace

std::vector<MountEntry> mount_table() {
  std::vector<MountEntry> table;
  std::ifstream info("/proc/self/mountinfo");
  // Unreadable lines are skipped. The table keeps the file's order.
  for (std::string line; std::getline(info, line);) {
    if (auto entry = parse_line(line)) table.push_back(std::move(*entry));
  }
  return table;
}

std::optional<MountEntry> mount_at(const fs::path& point, const std::string& type) {
  std::optional<MountEntry> top;
  for (MountEntry& entry : mount_table()) {
    // The last match wins, so with mounts stacked at one point this is the one on top.
    if (entry.point == point && entry.type == type) top = std::move(entry);
  }
  return top;
}

std::optional<uid_t> mount_owner(const MountEntry& mount) {
  std::istringstream options(mount.options);
  // Only the first "user_id=" counts; a value that does not parse gives no owner.
  for (std::string option; std::getline(options, option, ',');) {
    if (!option.starts_with("user_id=")) continue;
    try {
      return static_cast<uid_t>(std::stoul(option.substr(8)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vostal::cloud
