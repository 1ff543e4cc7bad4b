// The command table of the page and the handler that runs a call through it.
#include "commands/command_table.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "commands/background_job.h"

namespace vostal {

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::Flag:
      return "flag";
    case ArgType::OptionalText:
      return "optional text";
    case ArgType::Texts:
      return "texts";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
  }
  // Every enumerator returns inside the switch, so this line is reached only for a value outside
  // the enum.
  return "text";
}

void CommandTable::add(Command command) {
  std::string name(command.name);
  // try_emplace leaves an existing entry in place, so on a duplicate the first declaration stays.
  // `added` is marked maybe_unused because the assert disappears under NDEBUG.
  [[maybe_unused]] bool added = commands_.try_emplace(std::move(name), std::move(command)).second;
  assert(added && "a page command was declared twice");
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

namespace {

CommandTable build_command_table() {
  CommandTable table;
  for (auto group : {main_commands, setup_commands, settings_commands, pairs_commands, schedule_commands}) {
    // Groups are added in this order. The commands are moved out of the vector each group function
    // returns.
    for (Command& command : group()) table.add(std::move(command));
  }
  return table;
}

// A code word the declaration does not list is a programming error: the page has no text for it.
[[maybe_unused]] bool declared_refusal(const Command& command, const CommandOutcome& outcome) {
  // Successes and text refusals pass. Only code-word refusals are checked against the declared
  // list.
  if (outcome || outcome.error().kind != Refusal::Kind::CodeWord) return true;
  return std::ranges::find(command.code_words, outcome.error().text) != command.code_words.end();
}

}  // namespace

const CommandTable& command_table() {
  // The table is built once, on the first call; later calls return the same table.
  static const CommandTable table = build_command_table();
  return table;
}

nlohmann::ordered_json command_schema_json(const CommandTable& table) {
  nlohmann::ordered_json commands = nlohmann::ordered_json::object();
  for (const auto& [name, command] : table.commands()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    // Each argument becomes a two-item array. For example, key "folder" of type Text becomes
    // ["folder", "text"].
    for (const ArgSpec& arg : command.args) args.push_back({arg.key, arg_type_name(arg.type)});
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (std::string_view word : command.code_words) words.push_back(word);
    // Async commands are written as "job". The map iterates with std::less on strings, so names
    // arrive in byte order, and ordered_json keeps that order.
    commands[name] = {{"run", command.run == CommandRun::Inline ? "inline" : "job"},
                      {"args", std::move(args)},
                      {"code_words", std::move(words)}};
  }
  return {{"commands", std::move(commands)}};
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "command ";
  text.append(name).append(" not found");
  return text;
}

void answer_outcome(Responder& responder, CommandOutcome outcome) {
  if (outcome) {
    responder.answer(*outcome);
  } else {
    responder.reject(std::move(outcome.error().text));
  }
}

bool invoke_command(const CommandTable& table, App& app, std::string_view name, const nlohmann::json& args,
                    Responder&& responder) {
  const Command* command = table.find(name);
  // An unknown name returns false without touching the responder, leaving the rejection to the
  // caller.
  if (command == nullptr) return false;
  if (command->run == CommandRun::Async) {
    // start_background_job takes the arguments by value, so the job gets its own copy of the JSON.
    start_background_job(app, *command, args, std::move(responder));
    return true;
  }
  // Text-bodied commands are declared without arguments, so no CommandArgs is built and their JSON
  // text goes out through answer_text.
  if (command->text_body) {
    AppResult<std::string> text = command->text_body(app);
    Responder call = std::move(responder);
    if (text) {
      call.answer_text(std::move(*text));
    } else {
      call.reject(std::move(text.error().text));
    }
    return true;
  }
  CommandOutcome outcome = command->body(app, CommandArgs(name, args));
  // The check runs only in builds with assertions. It catches a code word that the page has no
  // text for.
  assert(declared_refusal(*command, outcome) && "a command refused with a code word it does not declare");
  Responder call = std::move(responder);
  answer_outcome(call, std::move(outcome));
  return true;
}

bool invoke_handler(App& app, std::string_view name, const nlohmann::json& args, Responder&& responder) {
  return invoke_command(command_table(), app, name, args, std::move(responder));
}

}  // namespace vostal
