// Temporary folders for tests.
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vostal::testing {

namespace fs = std::filesystem;

// VOSTAL_TEST_TMP, when set and not empty, chooses the parent folder; otherwise the system temp
// folder is used. mkdtemp replaces the Xs in place and creates the folder, so each TempDir gets a
// folder of its own.
TempDir::TempDir() {
  const char* base = std::getenv("VOSTAL_TEST_TMP");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string pattern = (root / "t-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors go into ec, so the destructor never throws, even when removal fails.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Parent folders are created first. The file is truncated and written as binary, and a failed open
// or write throws.
void write_file(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vostal::testing
