// Start at login on Linux: an XDG autostart entry (com.vostal.sync.desktop) that runs this program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "ground/error.h"
#include "ports.h"

namespace vostal {

// $XDG_CONFIG_HOME/autostart/com.vostal.sync.desktop; ~/.config stands in when XDG_CONFIG_HOME
// is unset, empty or relative, as the base directory rules say.
Result<std::filesystem::path> autostart_file();

// The Exec= value that runs exactly this program with no arguments: always double-quoted,
// with `"`, '`', '$' and '\' escaped inside the quotes, then the key file's own escapes
// (a backslash doubled, line breaks and tabs as \n, \r, \t) and '%' doubled so that no part
// reads as a field code.
std::string desktop_exec_value(std::string_view program);

// The program an entry names for the running one: its path, or, once a package upgrade replaced
// the running file ("<path> (deleted)", as the kernel then names it), the new file at that path.
std::filesystem::path program_to_start(const std::filesystem::path& running);

// The whole entry for the program; an error when the path is not UTF-8 (a key file holds
// only UTF-8, and the session would not run a mangled path).
Result<std::string> autostart_entry(const std::filesystem::path& program);

// Writes the entry for the program whole (a temporary file renamed over the old one) with mode
// 0600, creating the autostart folder and its missing parents with mode 0700 whatever the umask.
// Also the way to renew it.
Result<void> enable_autostart(const std::filesystem::path& entry_file, const std::filesystem::path& program);
// Removes the entry; an entry that is not there counts as removed.
Result<void> disable_autostart(const std::filesystem::path& entry_file);
// True when the entry exists and the user has not switched it off in it (Hidden=true or
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group).
Result<bool> autostart_enabled(const std::filesystem::path& entry_file);

// Start at login at the standard place, for the running program (or another one given).
class XdgStartAtLogin final : public StartAtLogin {
 public:
  XdgStartAtLogin() = default;
  explicit XdgStartAtLogin(std::filesystem::path program) : program_(std::move(program)) {}

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

 private:
  std::filesystem::path program_;
};

}  // namespace vostal
