// tokens.json: strict reading (no repeated fields), a private, flushed replace, and the lock that
// serializes the sign-out with the store of renewed tokens.
#include "api/tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "lib/json_reader.h"
#include "platform/file_lock.h"
#include "platform/private_folder.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Small files only: a sign-in is a few hundred bytes.
constexpr std::size_t tokens_file_cap = 1 << 20;

constexpr json::Field token_fields[] = {{"client_id", true}, {"access", true}, {"refresh", true}};
constexpr json::RecordShape tokens_shape{"Tokens", token_fields};

// A control character: C0, DEL, or C1 (U+0080 to U+009F, two bytes in UTF-8). The text is
// valid UTF-8, since the JSON reader refuses anything else.
bool holds_control_character(std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) <= 0x9F) return true;
  }
  return false;
}

// The object form (keys in any order, others ignored) or the older array form. A token goes
// into a header line of every request, so one with a line break or other control character
// would add to the request: such a file is as broken as any other that does not read.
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
  if (holds_control_character(parts[1]) || holds_control_character(parts[2])) return std::nullopt;
  return Tokens{std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
}

Result<LockFile> lock_tokens(const fs::path& folder) {
  auto lock = LockFile::open(folder / tokens_lock_name);
  if (!lock) return fail(lock.error());
  if (auto held = lock->lock(); !held) return fail(held.error());
  return lock;
}

Result<void> write_tokens(const std::string& text, const fs::path& folder) {
  return replace_file(folder / tokens_file_name, text, 0600);
}

bool missing(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool is_token_text(std::string_view token) {
  for (char c : token) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::optional<Tokens> load_tokens(const fs::path& folder) {
  auto text = read_regular_file(folder / tokens_file_name, tokens_file_cap);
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
  auto lock = lock_tokens(folder);
  if (!lock) return fail(lock.error());
  return write_tokens(*text, folder);
}

Result<Tokens> store_renewed_tokens(const Tokens& renewed, const std::string& renewed_from, const fs::path& folder) {
  auto text = tokens_json_text(renewed);
  if (!text) return fail(text.error());
  auto lock = lock_tokens(folder);
  if (!lock) return fail(lock.error());
  // Writing the file back would undo a sign-out that came while the account site answered.
  if (missing(folder / tokens_file_name)) return fail(SyncError::signed_out());
  if (auto on_disk = load_tokens(folder); on_disk && on_disk->refresh != renewed_from) return std::move(*on_disk);
  if (auto written = write_tokens(*text, folder); !written) return fail(written.error());
  return renewed;
}

Result<void> sign_out(const fs::path& folder) {
  auto lock = lock_tokens(folder);
  if (!lock) {
    if (lock.error().os_code == ENOENT) return {};  // no folder, no sign-in
    return fail(lock.error());
  }
  // A temporary file left by a crash holds the sign-in as well.
  for (const char* name : {tokens_file_name, "tokens.json.tmp"}) {
    if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  }
  return {};
}

}  // namespace vostal
