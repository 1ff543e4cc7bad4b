// tokens.json: strict reading (no repeated fields) and a private, flushed replace.
#include "api/tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "lib/json_reader.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Small files only: a sign-in is a few hundred bytes.
constexpr std::size_t tokens_file_cap = 1 << 20;

std::optional<std::string> read_small_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > tokens_file_cap) return std::nullopt;
  }
  return text;
}

constexpr json::Field token_fields[] = {{"client_id", true}, {"access", true}, {"refresh", true}};
constexpr json::RecordShape tokens_shape{"Tokens", token_fields};

// The object form (keys in any order, others ignored) or the older array form.
std::optional<Tokens> tokens_from_text(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  auto fields = json::read_record(*value, tokens_shape);
  if (!fields) return std::nullopt;
  std::string parts[3];
  for (std::size_t k = 0; k < 3; ++k) {
    auto part = json::as_string(*(*fields)[k]);
    if (!part) return std::nullopt;
    parts[k] = std::move(*part);
  }
  return Tokens{std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
}

// Creates the folder and its missing parents, private to this user.
Result<void> make_private_folders(const fs::path& folder) {
  fs::path walked;
  for (const auto& part : folder) {
    walked /= part;
    if (::mkdir(walked.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return fail(last_os_error());
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(SyncError::io(ENOTDIR));
  return {};
}

}  // namespace

std::optional<Tokens> load_tokens(const fs::path& folder) {
  auto text = read_small_file(folder / tokens_file_name);
  if (!text) return std::nullopt;
  return tokens_from_text(*text);
}

Result<std::string> tokens_json_text(const Tokens& tokens) {
  nlohmann::ordered_json object;
  object["client_id"] = tokens.client_id;
  object["access"] = tokens.access;
  object["refresh"] = tokens.refresh;
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    // Only text that is not UTF-8 gets here; the message would quote the secret.
    return fail(SyncError::io_text("the sign-in could not be written: it is not valid UTF-8 text"));
  }
}

Result<void> save_tokens(const Tokens& tokens, const fs::path& folder) {
  auto text = tokens_json_text(tokens);
  if (!text) return fail(text.error());
  if (auto made = make_private_folders(folder); !made) return made;
  return replace_file(folder / tokens_file_name, *text, 0600);
}

}  // namespace vostal
