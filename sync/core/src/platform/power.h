// The computer's power state: whether it runs on mains power (from the kernel's
// power-supply class) and whether the power saver profile is on.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vostal {

struct PowerStatus {
  bool on_mains = true;
  bool saver_on = false;
};

inline const std::filesystem::path default_power_supply_folder = "/sys/class/power_supply";

// From the supplies listed under `supplies` (one folder per supply with `type`,
// `online`, `status` and `scope` files): some external supply online means mains;
// else a system battery that is discharging means battery; no supply at all
// (a desktop) means mains. None when the folder cannot be listed.
std::optional<bool> read_on_mains(const std::filesystem::path& supplies);

// Whether the power-profiles daemon's active profile is "power-saver", asked on
// the system bus (or on `bus_address` when given). No bus or no daemon within
// the time limit: not on.
bool power_saver_on(const std::optional<std::string>& bus_address = std::nullopt,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// Both answers; the profile is asked only while on mains, since the mains test
// decides first. None when the supplies cannot be read.
std::optional<PowerStatus> system_power_status(const std::filesystem::path& supplies = default_power_supply_folder);

}  // namespace vostal
