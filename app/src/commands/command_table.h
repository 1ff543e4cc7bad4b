// The page's commands by name: how each runs (at once, or as a background job) and its body.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "commands/responder.h"

namespace vostal {

class App;

// A body's outcome: the answer (null for commands that only act), or the rejection text.
using CommandOutcome = std::expected<nlohmann::ordered_json, std::string>;

inline CommandOutcome answer_null() { return nlohmann::ordered_json(nullptr); }
inline CommandOutcome reject(std::string text) { return std::unexpected(std::move(text)); }

enum class CommandRun {
  Inline,  // runs to the end on the thread that delivered the call (the shell's main thread)
  Async,   // runs on a thread of its own and answers when it ends
};

// A command body reads its arguments first, in its fixed order, and returns at the first
// argument error before it changes anything.
using CommandBody = std::function<CommandOutcome(App&, const CommandArgs&)>;

struct Command {
  CommandRun run = CommandRun::Inline;
  CommandBody body;
};

// Names are matched as exact, case-sensitive bytes.
class CommandTable {
 public:
  // Adding a name twice is a programming error; the first body stays.
  void add(std::string name, CommandRun run, CommandBody body);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// One line per group of commands, each in its own file.
void add_main_commands(CommandTable& table);
void add_pause_commands(CommandTable& table);
void add_setup_commands(CommandTable& table);
void add_settings_commands(CommandTable& table);

// Every group's commands, built once.
const CommandTable& command_table();

// The bridge's text for a call no command handles.
std::string command_not_found_text(std::string_view name);

// Runs one page call. Answers false, leaving the responder untouched, when no command has the
// name: the bridge then rejects the call with command_not_found_text. Otherwise the call is
// answered exactly once: before this returns for inline commands, when the job ends for
// background ones (this returns at once).
bool invoke_handler(App& app, std::string_view name, const nlohmann::json& args, Responder&& responder);
// The same over a given table.
bool invoke_command(const CommandTable& table, App& app, std::string_view name, const nlohmann::json& args,
                    Responder&& responder);

}  // namespace vostal
