// tokens.json: strict reading (no repeated keys) and a private, flushed replace.
#include "api/tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace vostal {

namespace fs = std::filesystem;

namespace {

// An owned descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close is seen.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Small files only: a sign-in is a few hundred bytes.
constexpr std::size_t tokens_file_cap = 1 << 20;

std::optional<std::string> read_small_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

// Parses JSON, refusing any object that names one key twice.
std::optional<nlohmann::json> parse_without_repeated_keys(const std::string& text) {
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) open_objects.emplace_back();
    if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == E::key && !open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text, watch, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

std::optional<Tokens> tokens_from_object(const nlohmann::json& object) {
  auto text = [&](const char* key) -> const std::string* {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* client_id = text("client_id");
  const std::string* access = text("access");
  const std::string* refresh = text("refresh");
  if (!client_id || !access || !refresh) return std::nullopt;
  return Tokens{*client_id, *access, *refresh};
}

// The older form: [client_id, access, refresh].
std::optional<Tokens> tokens_from_array(const nlohmann::json& array) {
  if (array.size() != 3) return std::nullopt;
  for (const auto& item : array) {
    if (!item.is_string()) return std::nullopt;
  }
  return Tokens{array[0].get<std::string>(), array[1].get<std::string>(), array[2].get<std::string>()};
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

Result<void> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> write_private_file(const fs::path& path, const std::string& text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(last_os_error());
  // A leftover temporary file may have been made with wider rights.
  if (::fchmod(fd.get(), 0600) != 0) return fail(last_os_error());
  if (auto written = write_all(fd.get(), text); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(last_os_error());
  if (fd.close() != 0) return fail(last_os_error());
  return {};
}

}  // namespace

std::optional<Tokens> load_tokens(const fs::path& folder) {
  auto text = read_small_file(folder / tokens_file_name);
  if (!text) return std::nullopt;
  auto value = parse_without_repeated_keys(*text);
  if (!value) return std::nullopt;
  if (value->is_object()) return tokens_from_object(*value);
  if (value->is_array()) return tokens_from_array(*value);
  return std::nullopt;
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
  fs::path temporary = folder / "tokens.json.tmp";
  if (auto written = write_private_file(temporary, *text); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), (folder / tokens_file_name).c_str()) != 0) {
    SyncError error = last_os_error();
    ::unlink(temporary.c_str());
    return fail(error);
  }
  return {};
}

}  // namespace vostal
