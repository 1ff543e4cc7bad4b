// Keeps the fake service's drive and accounts in a folder across restarts:
// state.json for everything but contents, blobs/<sha> for the contents.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "fake_drive/service_state.h"

namespace vostal::fake {
namespace {

namespace fs = std::filesystem;

bool write_file(const fs::path& path, const std::string& bytes) {
  // The bytes go to "<path>.tmp" and are renamed over `path` only after a successful flush, so
  // `path` is never left half written. On failure the temporary file stays behind and `path` is
  // untouched.
  fs::path temporary = path;
  temporary += ".tmp";
  {
    // This inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code failed;
  fs::rename(temporary, path, failed);
  return !failed;
}

// The whole file, read straight into a string of its size.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code failed;
  // The size is read first so the string can be allocated once and filled by a single read.
  const std::uintmax_t size = fs::file_size(path, failed);
  if (!in || failed) return std::nullopt;
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code failed;
  // A missing path and a path that is not a regular file both give nullopt.
  if (!fs::is_regular_file(path, failed)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, failed);
  if (failed) return std::nullopt;
  return size;
}

}  // namespace

void FakeDrive::State::touched() {
  // Waiters on `changed` are woken before the save. The save itself runs under the caller's lock.
  changed.notify_all();
  save_state(*this);
}

void save_state(const FakeDrive::State& state) {
  if (state.options.data_dir.empty()) return;
  fs::path root = state.options.data_dir;
  std::error_code failed;
  // Blobs are named by their sha. A blob already on disk is skipped, so each distinct content is
  // written once, while state.json is rewritten on every save.
  fs::create_directories(root / "blobs", failed);
  for (const FileInfo& info : state.drive.files()) {
    fs::path blob = root / "blobs" / info.sha;
    if (fs::exists(blob, failed)) continue;
    if (auto bytes = state.drive.content(*state.drive.at(info.path))) write_file(blob, *bytes);
  }
  nlohmann::json document = {{"drive", state.drive.to_json()}, {"accounts", state.accounts.to_json()}};
  // The blobs are written before state.json.
  if (!write_file(root / "state.json", document.dump(1))) {
    std::cerr << "fake drive: cannot write " << (root / "state.json").string() << "\n";
  }
}

void load_state(FakeDrive::State& state) {
  if (state.options.data_dir.empty()) return;
  fs::path root = state.options.data_dir;
  auto text = read_file(root / "state.json");
  // A missing or unreadable state.json leaves the state as it was.
  if (!text) return;  // a new folder: start empty
  try {
    nlohmann::json document = nlohmann::json::parse(*text);
    // from_json is given two lookups keyed by sha, both reading from blobs/: one for a blob's size
    // and one for its bytes.
    state.drive.from_json(document.at("drive"),
                          {[root](const std::string& sha) { return size_of(root / "blobs" / sha); },
                           [root](const std::string& sha) { return read_file(root / "blobs" / sha); }});
    state.accounts.from_json(document.at("accounts"));
  } catch (const nlohmann::json::exception& failure) {
    std::cerr << "fake drive: " << (root / "state.json").string() << " is unreadable (" << failure.what()
              << "); starting empty\n";
    state.drive = DriveModel();
    state.accounts = Accounts();
  }
}

}  // namespace vostal::fake
