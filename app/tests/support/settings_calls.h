// Calling the page's commands the way the bridge does, and the state-folder fixtures the
// settings tests share.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "commands/responder.h"
#include "support/command_fixture.h"  // replies printed in failures

namespace vostal::testing {

// call_command on the calling thread, as a reply: a name no command handles, or a call that
// got no answer, gives {false, "unhandled"}.
CommandReply page_call(App& app, std::string_view name, const nlohmann::json& args = nlohmann::json::object());

// A reply that answered with this JSON text.
inline CommandReply answered(std::string json) { return {true, std::move(json)}; }
// A reply that rejected the call with this text.
inline CommandReply rejected(std::string text) { return {false, std::move(text)}; }

// config.json as bytes: equal bytes before and after show that nothing was written.
std::string config_bytes(const std::filesystem::path& state_folder);

// Caches the computers list (the meta key "computers") in the state folder's state.db.
void write_computers(const std::filesystem::path& state_folder, const std::vector<std::string>& names);

}  // namespace vostal::testing
