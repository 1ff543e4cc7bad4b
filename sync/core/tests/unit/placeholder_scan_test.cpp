// The scan's placeholder bookkeeping over listings that report placeholders, as those of a
// folder with files on demand do.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan/local_scan.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::TempDir;
using testing::write_file;

using Paths = std::vector<std::string>;

Paths sorted(Paths p) {
  std::sort(p.begin(), p.end());
  return p;
}
Paths sorted(const std::unordered_set<std::string>& s) { return sorted(Paths(s.begin(), s.end())); }

class PlaceholderScanTest : public ::testing::Test {
 protected:
  PlaceholderScanTest() { lister_.report_placeholders(); }

  fs::path at(const std::string& rel) const { return tmp_.path() / rel; }
  void file(const std::string& rel) const { write_file(at(rel), "content"); }
  void placeholder(const std::string& rel, bool hydrated, std::uint32_t pin_bits = 0) {
    file(rel);
    std::uint32_t bits = attr::kReparsePoint | pin_bits;
    if (!hydrated) bits |= attr::kOffline | attr::kRecallOnDataAccess;
    lister_.add_attributes(at(rel), bits, attr::kTagCloud);
  }
  ScanResult scan() {
    auto r = scan_local(tmp_.path(), {}, lister_);
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : ScanResult{};
  }

  TempDir tmp_;
  FaultyFileSystem lister_;
};

TEST_F(PlaceholderScanTest, PinStatesTravelDownAndDecideTheLists) {
  // A pinned folder: its dehydrated placeholders are to be fetched, unless they unpin themselves.
  fs::create_directories(at("pinned/deeper"));
  lister_.add_attributes(at("pinned"), attr::kPinned);
  placeholder("pinned/deeper/cloud.txt", false);
  placeholder("pinned/own-unpinned.txt", false, attr::kUnpinned);
  placeholder("pinned/hydrated.txt", true);
  // An unpinned folder: hydrated placeholders are to be freed; the folder's pin is reset.
  fs::create_directories(at("unpinned"));
  lister_.add_attributes(at("unpinned"), attr::kUnpinned);
  placeholder("unpinned/local.txt", true);
  placeholder("unpinned/both-bits.txt", false, attr::kPinned | attr::kUnpinned);  // pinned wins
  file("unpinned/plain.txt");
  // A pinned folder inside the unpinned one hands down its own state.
  fs::create_directories(at("unpinned/kept"));
  lister_.add_attributes(at("unpinned/kept"), attr::kPinned);
  placeholder("unpinned/kept/h.txt", true);
  // No pin anywhere.
  placeholder("loose.txt", false);
  file("plain.txt");

  ScanResult r = scan();
  EXPECT_EQ(sorted(r.to_hydrate), (Paths{"pinned/deeper/cloud.txt", "unpinned/both-bits.txt"}));
  EXPECT_EQ(r.to_dehydrate, Paths{"unpinned/local.txt"});
  EXPECT_EQ(r.pin_reset, Paths{"unpinned"});
  EXPECT_EQ(sorted(r.dehydrated),
            (Paths{"loose.txt", "pinned/deeper/cloud.txt", "pinned/own-unpinned.txt", "unpinned/both-bits.txt"}));
  EXPECT_EQ(sorted(r.plain_files), (Paths{"plain.txt", "unpinned/plain.txt"}));
  EXPECT_EQ(r.files.size(), 9u);  // placeholders are files like any other
}

TEST_F(PlaceholderScanTest, LinksStaySkippedWithTheLayerOn) {
  file("target.txt");
  fs::create_symlink(at("target.txt"), at("link"));
  ScanResult r = scan();
  EXPECT_EQ(sorted(r.plain_files), Paths{"target.txt"});
  EXPECT_FALSE(r.files.contains("link"));
}

}  // namespace
}  // namespace vostal
