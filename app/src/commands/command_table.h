// The page's commands by name, gathered from the declarations of each group, and the
// handler that runs a call through them.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "commands/responder.h"

namespace vostal {

// Names are matched as exact, case-sensitive bytes.
class CommandTable {
 public:
  // Adding a name twice is a programming error; the first declaration stays.
  void add(Command command);
  const Command* find(std::string_view name) const;
  // Every command, by name.
  const std::map<std::string, Command, std::less<>>& commands() const { return commands_; }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// The declarations of each group, each in its own file.
std::vector<Command> main_commands();
std::vector<Command> setup_commands();
std::vector<Command> settings_commands();
std::vector<Command> pairs_commands();
std::vector<Command> schedule_commands();

// Every group's commands, built once.
const CommandTable& command_table();

// The table's schema for the page tests: {"commands": {name: {"run": "inline" | "job",
// "args": [[key, type], ...], "code_words": [...]}}}, names in byte order.
nlohmann::ordered_json command_schema_json(const CommandTable& table);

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

// Hands an outcome to the responder: the answer, or the refusal's text.
void answer_outcome(Responder& responder, CommandOutcome outcome);

}  // namespace vostal
