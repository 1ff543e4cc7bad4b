// The command table of the page and the handler that runs a call through it.
#include "commands/command_table.h"

#include <cassert>
#include <utility>

#include "commands/background_job.h"

namespace vostal {

void CommandTable::add(std::string name, CommandRun run, CommandBody body) {
  [[maybe_unused]] bool added = commands_.try_emplace(std::move(name), Command{run, std::move(body)}).second;
  assert(added && "a page command was registered twice");
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

namespace {

CommandTable build_command_table() {
  CommandTable table;
  add_main_commands(table);
  add_pause_commands(table);
  add_setup_commands(table);
  add_settings_commands(table);
  return table;
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = build_command_table();
  return table;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "command ";
  text.append(name).append(" not found");
  return text;
}

bool invoke_command(const CommandTable& table, App& app, std::string_view name, const nlohmann::json& args,
                    Responder&& responder) {
  const Command* command = table.find(name);
  if (command == nullptr) return false;
  if (command->run == CommandRun::Async) {
    start_background_job(app, *command, std::string(name), args, std::move(responder));
    return true;
  }
  CommandOutcome outcome = command->body(app, CommandArgs(name, args));
  Responder call = std::move(responder);
  if (outcome) {
    call.answer(*outcome);
  } else {
    call.reject(std::move(outcome.error()));
  }
  return true;
}

bool invoke_handler(App& app, std::string_view name, const nlohmann::json& args, Responder&& responder) {
  return invoke_command(command_table(), app, name, args, std::move(responder));
}

}  // namespace vostal
