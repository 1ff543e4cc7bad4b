// One page command as it is declared: its name, its arguments (keys and types, in the order
// they are read), whether it runs inline or as a background job, the code words it may
// refuse with, and its body. The generic reader checks a call's arguments against the
// declaration before the body runs; the same declaration is written out as the schema the
// page tests check the page's calls against.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/command_args.h"
#include "refusal.h"

namespace vostal {

class App;

enum class CommandRun {
  Inline,  // runs to the end on the thread that delivered the call (the shell's main thread)
  Async,   // runs on a thread of its own and answers when it ends
};

// The argument types, named as the schema names them.
enum class ArgType { Text, Flag, OptionalText, Texts, U32, U64 };

std::string_view arg_type_name(ArgType type);

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::Text;

  bool operator==(const ArgSpec&) const = default;
};

// The body as the table holds it: it reads its own arguments. Bodies declared with
// declare_command never see arguments that fail their schema.
using CommandBody = std::function<CommandOutcome(App&, const CommandArgs&)>;

// A body that writes its answer as compact JSON text itself, for an answer too big to build
// as a JSON value first. It takes no arguments.
using CommandTextBody = std::function<AppResult<std::string>(App&)>;

struct Command {
  std::string_view name;
  CommandRun run = CommandRun::Inline;
  std::vector<ArgSpec> args;
  std::vector<std::string_view> code_words;
  CommandBody body;
  CommandTextBody text_body;  // set instead of `body` by declare_text_command
};

// An argument of a declaration: its key, its type in the template argument.
template <ArgType T>
struct Arg {
  std::string_view key;
};

inline constexpr Arg<ArgType::Text> text_arg(std::string_view key) { return {key}; }
inline constexpr Arg<ArgType::Flag> flag_arg(std::string_view key) { return {key}; }
inline constexpr Arg<ArgType::OptionalText> optional_text_arg(std::string_view key) { return {key}; }
inline constexpr Arg<ArgType::Texts> texts_arg(std::string_view key) { return {key}; }
inline constexpr Arg<ArgType::U32> u32_arg(std::string_view key) { return {key}; }
inline constexpr Arg<ArgType::U64> u64_arg(std::string_view key) { return {key}; }

// The one reader per type.
template <ArgType T>
auto read_arg(const CommandArgs& args, Arg<T> arg) {
  if constexpr (T == ArgType::Text) return args.read_text(arg.key);
  if constexpr (T == ArgType::Flag) return args.read_flag(arg.key);
  if constexpr (T == ArgType::OptionalText) return args.read_optional_text(arg.key);
  if constexpr (T == ArgType::Texts) return args.read_texts(arg.key);
  if constexpr (T == ArgType::U32) return args.read_whole32(arg.key);
  if constexpr (T == ArgType::U64) return args.read_whole(arg.key);
}

template <ArgType T>
using ArgValue = typename decltype(read_arg(std::declval<const CommandArgs&>(), Arg<T>{}))::value_type;

// Reads the declared arguments in their order and stops at the first that fails; the body
// gets the values only when all of them were read.
template <ArgType... T, class Body>
CommandOutcome call_with_args(App& app, const CommandArgs& args, const Body& body, const std::tuple<Arg<T>...>& decl) {
  std::tuple<ArgValue<T>...> values;
  std::optional<Refusal> refusal;
  auto read_one = [&](auto arg, auto& value) {
    auto read = read_arg(args, arg);
    if (!read) {
      refusal = std::move(read.error());
      return false;
    }
    value = std::move(*read);
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(read_one(std::get<I>(decl), std::get<I>(values)) && ...); }
  (std::make_index_sequence<sizeof...(T)>{});
  if (refusal) return std::unexpected(std::move(*refusal));
  return std::apply([&](auto&... value) -> CommandOutcome { return body(app, value...); }, values);
}

// Declares one command. The body takes the application and the argument values in the
// declared order (text: std::string, flag: bool, optional text: std::optional<std::string>,
// texts: std::vector<std::string>, u32, u64) and returns a CommandOutcome.
template <ArgType... T, class Body>
Command declare_command(std::string_view name, CommandRun run, std::vector<std::string_view> code_words, Body body,
                        Arg<T>... args) {
  return Command{name,
                 run,
                 {ArgSpec{args.key, T}...},
                 std::move(code_words),
                 [body = std::move(body), decl = std::tuple<Arg<T>...>(args...)](App& app, const CommandArgs& in) {
                   return call_with_args(app, in, body, decl);
                 },
                 {}};
}

// Declares an inline command without arguments whose body answers with JSON text.
inline Command declare_text_command(std::string_view name, CommandTextBody body) {
  return Command{name, CommandRun::Inline, {}, {}, {}, std::move(body)};
}

}  // namespace vostal
