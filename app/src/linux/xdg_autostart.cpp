// The XDG autostart entry: where it lives, its Exec= quoting, writing, removing and reading it.
#include "linux/xdg_autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "build_settings.h"
#include "ground/error.h"
#include "home_folder.h"
#include "lib/text.h"
#include "platform/host_facts.h"
#include "platform/private_folder.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace {

// The desktop entry's file name: the application's id.
std::string entry_name() { return std::string(app_id()) + ".desktop"; }

Result<std::filesystem::path> home_folder() {
  std::filesystem::path home = user_home_folder();
  if (home.empty()) return fail(SyncError::io(ENOENT));
  return home;
}

Result<std::filesystem::path> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  auto home = home_folder();
  if (!home) return fail(home.error());
  return *home / ".config";
}

// The argument inside double quotes, as the Exec key's quoting rule wants it.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The string escapes of a key file value, applied over the quoting, and '%' kept literal.
std::string escape_key_file_value(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '%':
        escaped += "%%";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the [Desktop Entry] group of the text turns the entry off.
bool switched_off(std::string_view text) {
  bool in_entry_group = false;
  std::istringstream lines{std::string(text)};
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string_view line = trim_blanks(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_blanks(line.substr(0, eq));
    std::string_view value = trim_blanks(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> autostart_file() {
  auto base = config_home();
  if (!base) return fail(base.error());
  return *base / "autostart" / entry_name();
}

std::string desktop_exec_value(std::string_view program) { return escape_key_file_value(quote_exec_argument(program)); }

std::filesystem::path program_to_start(const std::filesystem::path& running) {
  constexpr std::string_view replaced = " (deleted)";
  const std::string& text = running.native();
  std::error_code ec;
  if (!text.ends_with(replaced) || std::filesystem::exists(running, ec)) return running;
  std::filesystem::path installed(text.substr(0, text.size() - replaced.size()));
  return std::filesystem::exists(installed, ec) ? installed : running;
}

Result<std::string> autostart_entry(const std::filesystem::path& program) {
  if (!is_valid_utf8(program.native()))
    return fail(SyncError::message("the program's path is not UTF-8: " + to_valid_utf8(program.native())));
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=vostal\n";
  text += "Exec=" + desktop_exec_value(program.native()) + "\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<void> enable_autostart(const std::filesystem::path& entry_file, const std::filesystem::path& program) {
  auto text = autostart_entry(program);
  if (!text) return fail(text.error());
  // The entry names a program that runs at every login: only this user may change it, whatever
  // the umask. A folder that is there already stays as the user keeps it.
  if (auto folder = make_private_folders(entry_file.parent_path()); !folder) return fail(folder.error());
  if (auto written = replace_file(entry_file, *text, 0600); !written) return fail(written.error());
  return {};
}

Result<void> disable_autostart(const std::filesystem::path& entry_file) {
  if (::unlink(entry_file.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  return {};
}

Result<bool> autostart_enabled(const std::filesystem::path& entry_file) {
  // Read as a regular file only: a FIFO put in the entry's place must not hold up the start.
  constexpr std::size_t entry_cap = 1 << 20;
  auto text = read_regular_file(entry_file, entry_cap);
  if (!text) {
    if (text.error().os_code == ENOENT) return false;
    return fail(text.error());
  }
  return !switched_off(*text);
}

Result<void> XdgStartAtLogin::enable() {
  auto file = autostart_file();
  if (!file) return fail(file.error());
  if (!program_.empty()) return enable_autostart(*file, program_);
  auto program = executable_path();
  if (!program) return fail(program.error());
  return enable_autostart(*file, program_to_start(*program));
}

Result<void> XdgStartAtLogin::disable() {
  auto file = autostart_file();
  if (!file) return fail(file.error());
  return disable_autostart(*file);
}

Result<bool> XdgStartAtLogin::is_enabled() {
  auto file = autostart_file();
  if (!file) return fail(file.error());
  return autostart_enabled(*file);
}

}  // namespace vostal
