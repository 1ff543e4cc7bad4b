// xdg-open spawned with an argument vector (never a shell) and reaped in the background.
#include "platform/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace vostal {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_web_address(std::string_view text) {
  return starts_with_ignoring_case(text, "http://") || starts_with_ignoring_case(text, "https://");
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A file:// URI of an absolute path: every byte but unreserved ones and '/' percent-encoded.
std::string file_uri(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    if (is_unreserved(c) || c == '/') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0F]);
    }
  }
  return uri;
}

std::optional<std::string> existing_folder_uri(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::canonical(std::filesystem::path(text), ec);
  if (ec || !std::filesystem::is_directory(folder, ec) || ec) return std::nullopt;
  return file_uri(folder.native());
}

// Waits for the child in the background so that it never stays a zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("a thread could not be started\n", stderr);
    std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace

std::optional<std::string> url_opener_argument(std::string_view text) {
  if (is_web_address(text)) return std::string(text);
  return existing_folder_uri(text);
}

void open_url(std::string_view text) {
  std::optional<std::string> argument = url_opener_argument(text);
  if (!argument) return;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), argument->data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  reap_in_background(pid);
}

}  // namespace vostal
