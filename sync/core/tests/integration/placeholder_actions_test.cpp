// Plan actions in a folder with files on demand: a placeholder without its content is removed
// outright, and identities follow the base rows the actions write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/actions.h"
#include "engine/session.h"
#include "support/action_fixture.h"
#include "support/fake_on_demand.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::sha_of;

class PlaceholderActionsTest : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    auto on_demand = std::make_shared<testing::FakeOnDemand>();
    on_demand->state = [](const fs::path& path) -> std::optional<PlaceholderView> {
      if (path.filename().string().starts_with("ph-")) return PlaceholderView{"id", "sha", true, true};
      return std::nullopt;
    };
    on_demand->mark_as = [this](const fs::path& path, std::string_view id, std::string_view, const LocalStat&) {
      marked.push_back(path.lexically_relative(root()).string() + "=" + std::string(id));
      return Result<void>{};
    };
    session().on_demand = std::move(on_demand);
  }

  testing::FakeOnDemand& fake() { return static_cast<testing::FakeOnDemand&>(*session().on_demand); }

  std::vector<std::string> marked;
};

// Writes the bytes over the start of the file and gives it back its last-write time, as the
// layer brings content without changing the file's times.
void bring_in(const fs::path& path, const std::string& bytes, std::uint64_t mtime) {
  { std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).write(bytes.data(), bytes.size()); }
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(mtime / 1'000'000'000), static_cast<long>(mtime % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(PlaceholderActionsTest, ADehydratedPlaceholderIsRemovedWithoutTrashOrLine) {
  LocalFact placeholder = write_local("ph-a.txt", "");
  LocalFact plain = write_local("b.txt", "content");
  ASSERT_TRUE(apply(PlanItem{PlanKind::RemoveHere, std::nullopt, "ph-a.txt", placeholder, std::nullopt}));
  ASSERT_TRUE(apply(PlanItem{PlanKind::RemoveHere, std::nullopt, "b.txt", plain, std::nullopt}));
  EXPECT_FALSE(fs::exists(root() / "ph-a.txt"));
  EXPECT_FALSE(fs::exists(state_folder() / "trash" / "2026-03-05" / "ph-a.txt"));
  EXPECT_TRUE(fs::exists(state_folder() / "trash" / "2026-03-05" / "b.txt"));
  EXPECT_EQ(report.removed_here, 2u);
  EXPECT_EQ(lines, (std::vector<std::string>{"Removing here (to the trash): b.txt"}));
}

TEST_F(PlaceholderActionsTest, RecordedFilesAreMarkedInSyncWhileConnected) {
  session().on_demand_connected = true;
  RemoteEntry row = seed_drive("a.txt", "same");
  LocalFact fact = write_local("a.txt", "same");
  ASSERT_TRUE(apply(PlanItem{PlanKind::RecordBase, std::nullopt, "a.txt", fact, sha_of("same")}));
  seed_drive("in/b.txt", "fetched");
  ASSERT_TRUE(apply(PlanItem{PlanKind::Fetch, std::nullopt, "in/b.txt", std::nullopt, std::nullopt}));
  EXPECT_EQ(marked, (std::vector<std::string>{"a.txt=" + row.id, "in/b.txt=" + base("in/b.txt")->id}));
  EXPECT_TRUE(session().identity_retry.empty());
}

// A file whose content is not on the disk is sent with the content the layer brings, never as it
// lies underneath (no permission bits, and nothing where its content is missing); where the
// layer cannot bring it, nothing is sent and the problem says why.
TEST_F(PlaceholderActionsTest, AFileNotOnTheDiskIsSentWithTheContentTheLayerBrings) {
  const std::string content = "the drive's own bytes";
  struct Case {
    const char* name;
    bool brought;
  };
  for (const Case c : {Case{"brought", true}, Case{"not brought", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("ph-") + c.name + ".txt";
    const LocalFact fact = write_local(path, std::string(content.size(), '\0'));
    bool here = false;
    fake().state = [&](const fs::path&) -> std::optional<PlaceholderView> {
      return PlaceholderView{"id", sha_of(content), !here, true};
    };
    fake().hydrate_as = [&](const fs::path& file) -> Result<void> {
      if (!c.brought) return fail(SyncError::io_text("the cloud provider could not supply the file"));
      bring_in(file, content, fact.mtime);
      here = true;
      return {};
    };
    report = {};
    ASSERT_TRUE(apply(PlanItem{PlanKind::Send, std::string(), path, fact, sha_of(content)}));
    if (c.brought) {
      EXPECT_EQ(drive.file_bytes(path), content);
      EXPECT_EQ(report.sent, 1u);
      EXPECT_TRUE(report.problems.empty());
    } else {
      EXPECT_FALSE(drive.file(path));
      EXPECT_EQ(report.problems,
                (std::vector<std::pair<std::string, std::string>>{
                    {path, "It could not be brought to this computer: the cloud provider could not supply the file"}}));
    }
  }
}

}  // namespace
}  // namespace vostal
