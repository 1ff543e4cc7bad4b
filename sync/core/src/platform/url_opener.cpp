// xdg-open started with an argument vector (never a shell) and reaped in the background.
#include "platform/url_opener.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ground/ascii.h"
#include "ground/url_text.h"
#include "platform/program_spawn.h"
#include "platform/served_folders.h"
#include "platform/threads.h"

namespace vostal {

namespace {

bool is_web_address(std::string_view text) {
  return starts_with_no_case(text, "http://") || starts_with_no_case(text, "https://");
}

// A file:// URI of an absolute path: every byte but unreserved ones and '/' percent-encoded.
std::string file_uri(const std::string& absolute_path) { return "file://" + percent_encode(absolute_path, "/"); }

std::optional<std::string> existing_folder_uri(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path given(text);
  // A folder this process serves through its own mount is looked at underneath it.
  std::filesystem::path folder = served_canonical(given).value_or(std::filesystem::path());
  if (folder.empty()) folder = std::filesystem::canonical(given, ec);
  if (ec || !std::filesystem::is_directory(past_own_mounts(folder), ec) || ec) return std::nullopt;
  return file_uri(folder.native());
}

// Waits for the child in the background so that it never stays a zombie, and tells of its
// failure: xdg-open ends with status 0 only when it handed the text over.
void reap_in_background(pid_t pid, OpenFailed failed) {
  spawn_detached([pid, failed = std::move(failed)] {
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const bool succeeded = reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!succeeded && failed) failed();
  });
}

}  // namespace

std::optional<std::string> url_opener_argument(std::string_view text) {
  if (is_web_address(text)) return std::string(text);
  return existing_folder_uri(text);
}

void open_url(std::string_view text) { open_url_noting_failure(text, {}); }

void open_url_noting_failure(std::string_view text, OpenFailed failed) {
  std::optional<std::string> argument = url_opener_argument(text);
  if (argument) {
    if (auto pid = spawn_program({"xdg-open", *argument})) {
      reap_in_background(*pid, std::move(failed));
      return;
    }
  }
  if (failed) failed();
}

}  // namespace vostal
