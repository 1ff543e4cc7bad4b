// What the page's "view" answers: set-up, sign-in, folders, pause, the last status and the update notice.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "run/status.h"

namespace vostal {

class App;

struct View {
  bool configured = false;
  bool signed_in = false;
  bool started = false;
  std::string folder;
  std::string device;
  std::string lang;
  bool paused = false;
  std::optional<std::int64_t> pause_until;
  std::optional<Status> status;
  std::string suggested;
  std::optional<std::string> update;
  bool installer = false;
  std::vector<std::string> others;
};

// Reads config.json, tokens.json and the sync folder's state.db afresh, and copies the
// application state's lang, paused, pause_until, status and update together.
View read_view(App& app);

// The thirteen keys in their fixed order; the status in its own JSON form, or null.
nlohmann::ordered_json view_json(const View& view);

// $HOME joined with "vostal"; "vostal" alone when HOME is unset or empty.
std::string suggested_folder();

}  // namespace vostal
