// Power state from fake power-supply trees, and the profile question without a daemon.
#include "platform/power.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using Supply = std::map<std::string, std::string>;  // attribute file -> contents

// Each supply becomes a folder holding one file per attribute, with a trailing newline as in
// sysfs. The root is created even for an empty map, so "no supplies" means an empty folder that
// exists, not a missing one.
void make_tree(const fs::path& root, const std::map<std::string, Supply>& supplies) {
  fs::create_directories(root);
  for (const auto& [name, attributes] : supplies) {
    fs::create_directories(root / name);
    for (const auto& [file, text] : attributes) write_file(root / name / file, text + "\n");
  }
}

// The table pins these expectations. An online Mains or USB supply means mains. A charging battery
// counts as mains. A discharging battery without a scope counts as the system's battery, but one
// scoped Device does not.
TEST(PowerSupplies, TreesTable) {
  const Supply mains_on{{"type", "Mains"}, {"online", "1"}};
  const Supply mains_off{{"type", "Mains"}, {"online", "0"}};
  const Supply usb_on{{"type", "USB"}, {"online", "1"}};
  const Supply discharging{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}};
  const Supply discharging_no_scope{{"type", "Battery"}, {"status", "Discharging"}};
  const Supply charging{{"type", "Battery"}, {"status", "Charging"}};
  const Supply mouse{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
  struct Case {
    const char* name;
    std::map<std::string, Supply> supplies;
    bool on_mains;
  };
  const Case cases[] = {
      {"no supplies: a desktop", {}, true},
      {"mains online", {{"AC", mains_on}}, true},
      {"mains online beside a discharging battery", {{"AC", mains_on}, {"BAT0", discharging}}, true},
      {"discharging battery, mains offline", {{"AC", mains_off}, {"BAT0", discharging}}, false},
      {"discharging battery, no mains", {{"BAT0", discharging_no_scope}}, false},
      {"charging battery", {{"AC", mains_off}, {"BAT0", charging}}, true},
      {"USB-C charger online", {{"ucsi-source-psy-1", usb_on}, {"BAT0", discharging}}, true},
      {"only a mouse battery", {{"hid-mouse-battery", mouse}}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each case gets a fresh folder, so no supplies carry over from earlier rows.
    make_tree(dir / "power_supply", c.supplies);
    EXPECT_EQ(read_on_mains(dir / "power_supply"), c.on_mains) << c.name;
  }
}

// A missing class folder reads as mains. A regular file where the folder should be gives nullopt,
// and system_power_status passes that nullopt on.
TEST(PowerSupplies, MissingClassIsMainsAndUnreadableTreeFails) {
  TempDir dir;
  EXPECT_EQ(read_on_mains(dir / "absent"), true);
  write_file(dir / "file", "not a folder");
  EXPECT_EQ(read_on_mains(dir / "file"), std::nullopt);
  EXPECT_EQ(system_power_status(dir / "file"), std::nullopt);
}

// Only a discharging battery is present, and no bus is set up; the status comes back with both
// on_mains and saver_on false.
TEST(PowerSupplies, SystemStatusOnBatteryDoesNotAskForTheProfile) {
  TempDir dir;
  make_tree(dir / "ps", {{"BAT0", Supply{{"type", "Battery"}, {"status", "Discharging"}}}});
  auto status = system_power_status(dir / "ps");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->on_mains);
  EXPECT_FALSE(status->saver_on);
}

// The address names a socket path that was never created; power_saver_on answers false instead of
// failing.
TEST(PowerProfile, NoBusMeansNotLowPower) {
  TempDir dir;
  EXPECT_FALSE(power_saver_on("unix:path=" + (dir / "no-bus").string()));
}

}  // namespace
}  // namespace vostal
