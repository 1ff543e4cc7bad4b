// The command channel of the executable.
#include "fake_drive/commands.h"

#include <chrono>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

namespace vostal::fake {
namespace {

using nlohmann::json;

// Every refused command has the same shape: "ok" set to false and a readable "error".
json refused(const std::string& why) { return {{"ok", false}, {"error", why}}; }

// A key that is missing and a key whose value is not a string both give nullopt, so callers refuse
// them the same way.
std::optional<std::string> text_of(const json& command, const char* key) {
  auto found = command.find(key);
  if (found == command.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The time a put gives the file, in seconds since 1970: the command's "mtime" when it has one,
// else the time of the put, as a file written on another computer just now.
std::optional<double> put_time(const json& command) {
  // An absent "mtime" means now. A present one that is not a number is refused rather than
  // replaced by now.
  auto found = command.find("mtime");
  if (found == command.end()) {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  if (!found->is_number()) return std::nullopt;
  return found->get<double>();
}

json answer(FakeDrive& drive, const json& command) {
  auto op = text_of(command, "op");
  if (!op) return refused("a command needs an \"op\"");
  // The commands "files", "requests" and "clear_log" need no path. Every other op, including an
  // unknown one, must first pass the path check below, so an unknown op without a path is refused
  // as needing a "path".
  if (*op == "files") {
    json files = json::array();
    for (const FileInfo& info : drive.files()) {
      files.push_back({{"path", info.path}, {"size", info.size}, {"sha", info.sha}});
    }
    return {{"ok", true}, {"files", files}};
  }
  if (*op == "requests") {
    // The std::map becomes a JSON object with its route keys sorted. "total" equals the sum of all
    // the route counts.
    std::map<std::string, std::size_t> routes;
    std::size_t total = 0;
    for (const LoggedRequest& request : drive.requests()) {
      ++routes[request.route];
      ++total;
    }
    return {{"ok", true}, {"total", total}, {"routes", routes}};
  }
  if (*op == "clear_log") {
    drive.clear_log();
    return {{"ok", true}};
  }
  auto path = text_of(command, "path");
  if (!path || path->empty()) return refused(*op + " needs a \"path\"");
  if (*op == "put") {
    auto text = text_of(command, "text");
    if (!text) return refused("put needs a \"text\"");
    // The mtime is checked only after the text, so a put that lacks both is refused for its text.
    auto mtime = put_time(command);
    if (!mtime) return refused("put's \"mtime\" is a number of seconds since 1970");
    return {{"ok", true}, {"id", drive.put_file(*path, *text, *mtime)}};
  }
  if (*op == "remove") {
    if (!drive.remove_file(*path)) return refused("no file " + *path);
    return {{"ok", true}};
  }
  if (*op == "text") {
    auto bytes = drive.file_bytes(*path);
    if (!bytes) return refused("no file " + *path);
    return {{"ok", true}, {"text", *bytes}};
  }
  return refused("unknown op " + *op);
}

}  // namespace

std::string_view commands_help() {
  return R"(  {"op":"put","path":P,"text":T}   a file at path P with the bytes T, made or changed, at
                                   the time of the put or at "mtime" (seconds since 1970)
  {"op":"remove","path":P}         the file at path P removed
  {"op":"files"}                   "files": [{"path","size","sha"}], ordered by path
  {"op":"text","path":P}           "text": the file's bytes (invalid UTF-8 replaced)
  {"op":"requests"}                "total" and "routes" (route: count) since the last clear
  {"op":"clear_log"}               the request log emptied
Every answer has "ok"; a refused command also "error".
)";
}

std::string run_command(FakeDrive& drive, const std::string& line) {
  // A line that is not JSON, or is JSON but not an object, is refused instead of throwing.
  json command = json::parse(line, nullptr, false);
  json reply = command.is_object() ? answer(drive, command) : refused("a command is one JSON object");
  // An indent of -1 writes the reply compact on one line, which keeps one answer per line. The
  // replace handler lets a file with invalid UTF-8 be sent with replacement characters instead of
  // throwing.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

void serve_commands(FakeDrive& drive, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines get no answer at all.
    if (line.empty()) continue;
    // std::endl flushes each answer, so a process reading the other end gets it without waiting
    // for more input.
    out << run_command(drive, line) << std::endl;
  }
}

}  // namespace vostal::fake
