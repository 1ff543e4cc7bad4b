// Plan actions in a folder with files on demand: a placeholder without its content is removed
// outright, and identities follow the base rows the actions write.
#include <gtest/gtest.h>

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

  std::vector<std::string> marked;
};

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

}  // namespace
}  // namespace vostal
