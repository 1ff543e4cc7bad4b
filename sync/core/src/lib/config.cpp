// config.json: reading either form of every record, writing the pretty object form, and the
// Config of a further folder pair.
#include "lib/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include "lib/json_reader.h"
#include "lib/replace_file.h"
#include "platform/private_folder.h"
#include "platform/regular_file.h"

namespace vostal {

namespace fs = std::filesystem;

When default_when() { return When{"now", 60, 1, 6}; }

Pair clone_pair(const Pair& pair) { return pair; }

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr json::Field kConfigFields[] = {
    {"root", true},       {"server", true},       {"account", true}, {"device", true},
    {"lang", true},       {"system_trash", true}, {"skip", false},   {"up_kbps", false},
    {"down_kbps", false}, {"folders", false},     {"rules", false},  {"when", false},
    {"battery", false},   {"alerts", false},      {"keep", false},   {"on_demand", false},
};
constexpr json::Field kPairFields[] = {{"id", true}, {"local", true}, {"there", true}, {"backup", false}};
constexpr json::Field kRulesFields[] = {{"types", false}, {"names", false}, {"max_mb", false}};
constexpr json::Field kWhenFields[] = {{"mode", true}, {"every", false}, {"from", false}, {"to", false}};

// Reads one field when present; an absent field keeps the default already in `out`.
// Returns false (with `error` set) when the value is of the wrong kind.
template <class T, class Read>
bool take(const json::Value* v, T& out, Read read, json::Error& error) {
  if (!v) return true;
  auto r = read(*v);
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

json::Parsed<fs::path> read_path(const json::Value& v) {
  auto text = json::as_string(v, "path string");
  if (!text) return std::unexpected(text.error());
  // The system ends a path at its first NUL: "/home/u\u0000/Sync" would quietly sync /home/u.
  if (text->find('\0') != std::string::npos)
    return std::unexpected(json::Error{"invalid value: " + json::describe(v) + ", expected a path without NUL", v.at});
  return fs::path(std::move(*text));
}

json::Parsed<std::string> read_text(const json::Value& v) { return json::as_string(v); }

json::Parsed<Pair> read_pair(const json::Value& v) {
  auto f = json::read_record(v, {"Pair", kPairFields});
  if (!f) return std::unexpected(f.error());
  Pair p;
  json::Error e;
  if (!take((*f)[0], p.id, read_text, e) || !take((*f)[1], p.local, read_path, e) ||
      !take((*f)[2], p.there, read_text, e) || !take((*f)[3], p.backup, json::as_bool, e))
    return std::unexpected(std::move(e));
  return p;
}

json::Parsed<std::vector<Pair>> read_pairs(const json::Value& v) {
  if (v.type != json::Type::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<Pair> pairs;
  pairs.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    auto p = read_pair(item);
    if (!p) return std::unexpected(p.error());
    pairs.push_back(std::move(*p));
  }
  return pairs;
}

json::Parsed<Rules> read_rules(const json::Value& v) {
  auto f = json::read_record(v, {"Rules", kRulesFields});
  if (!f) return std::unexpected(f.error());
  Rules r;
  json::Error e;
  if (!take((*f)[0], r.types, json::as_string_list, e) || !take((*f)[1], r.names, json::as_string_list, e) ||
      !take((*f)[2], r.max_mb, json::as_u64, e))
    return std::unexpected(std::move(e));
  return r;
}

json::Parsed<When> read_when(const json::Value& v) {
  auto f = json::read_record(v, {"When", kWhenFields});
  if (!f) return std::unexpected(f.error());
  When w = default_when();
  json::Error e;
  if (!take((*f)[0], w.mode, read_text, e) || !take((*f)[1], w.every, json::as_u32, e) ||
      !take((*f)[2], w.from, json::as_u32, e) || !take((*f)[3], w.to, json::as_u32, e))
    return std::unexpected(std::move(e));
  return w;
}

json::Parsed<Config> read_config(const json::Value& v) {
  auto found = json::read_record(v, {"Config", kConfigFields});
  if (!found) return std::unexpected(found.error());
  const auto& f = *found;
  Config c;
  json::Error e;
  if (!take(f[0], c.root, read_path, e) || !take(f[1], c.server, read_text, e) ||
      !take(f[2], c.account, read_text, e) || !take(f[3], c.device, read_text, e) ||
      !take(f[4], c.lang, read_text, e) || !take(f[5], c.system_trash, json::as_bool, e) ||
      !take(f[6], c.skip, json::as_string_list, e) || !take(f[7], c.up_kbps, json::as_u64, e) ||
      !take(f[8], c.down_kbps, json::as_u64, e) || !take(f[9], c.folders, read_pairs, e) ||
      !take(f[10], c.rules, read_rules, e) || !take(f[11], c.when, read_when, e) ||
      !take(f[12], c.battery, json::as_bool, e) || !take(f[13], c.alerts, json::as_bool, e) ||
      !take(f[14], c.keep, json::as_string_list, e) || !take(f[15], c.on_demand, json::as_bool, e))
    return std::unexpected(std::move(e));
  return c;
}

}  // namespace

Result<Config> load_config(const fs::path& folder) {
  // Only a regular file is read: a FIFO in its place would hold the caller for ever.
  auto bytes = read_regular_file(folder / "config.json", std::numeric_limits<std::size_t>::max());
  if (!bytes) return fail(SyncError::message("This app is not set up yet. Run: vostal-sync setup --folder <path>"));

  auto tree = json::parse(*bytes);
  json::Parsed<Config> config = tree ? read_config(*tree) : std::unexpected(tree.error());
  if (!config) return fail(SyncError::message("config.json can't be read: " + config.error().text()));

  config->state_folder = folder;
  config->home.clear();
  config->computers.clear();
  config->pair.reset();
  return std::move(*config);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// The pretty layout: two blanks per level, one member or element per line, `[]` for an empty list.
// Texts and paths are checked for UTF-8 before the writer sees them.
class Writer {
 public:
  std::string take() { return std::move(out_); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }

  void key(std::string_view name) {
    member_start();
    string(name);
    out_ += ": ";
  }

  void field(std::string_view name, const std::string& t) {
    key(name);
    string(t);
  }
  void field(std::string_view name, const fs::path& p) {
    key(name);
    string(p.native());
  }
  void field(std::string_view name, bool b) {
    key(name);
    out_ += b ? "true" : "false";
  }
  void field(std::string_view name, std::uint64_t n) {
    key(name);
    out_ += std::to_string(n);
  }
  void field(std::string_view name, std::uint32_t n) { field(name, std::uint64_t{n}); }
  void field(std::string_view name, const std::vector<std::string>& texts) {
    key(name);
    list(texts, [&](const std::string& t) { string(t); });
  }

  template <class T, class Each>
  void list(const std::vector<T>& items, Each each) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    open('[');
    for (const T& item : items) {
      member_start();
      each(item);
    }
    close(']');
  }

 private:
  void open(char bracket) {
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    first_.pop_back();
    newline();
    out_ += bracket;
  }
  // A comma after the previous member of the same level, then the new line and its indentation.
  void member_start() {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }

  // Only the quotation mark, the backslash and characters below U+0020 are escaped.
  void string(std::string_view t) {
    static constexpr char hex[] = "0123456789abcdef";
    out_ += '"';
    for (char ch : t) {
      auto c = static_cast<unsigned char>(ch);
      switch (ch) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += hex[c >> 4];
            out_ += hex[c & 0xF];
          } else {
            out_ += ch;
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
  std::vector<bool> first_;  // per open level: no member written yet
};

std::string config_text(const Config& c) {
  Writer w;
  w.begin_object();
  w.field("root", c.root);
  w.field("server", c.server);
  w.field("account", c.account);
  w.field("device", c.device);
  w.field("lang", c.lang);
  w.field("system_trash", c.system_trash);
  w.field("skip", c.skip);
  w.field("up_kbps", c.up_kbps);
  w.field("down_kbps", c.down_kbps);
  w.key("folders");
  w.list(c.folders, [&](const Pair& p) {
    w.begin_object();
    w.field("id", p.id);
    w.field("local", p.local);
    w.field("there", p.there);
    w.field("backup", p.backup);
    w.end_object();
  });
  w.key("rules");
  w.begin_object();
  w.field("types", c.rules.types);
  w.field("names", c.rules.names);
  w.field("max_mb", c.rules.max_mb);
  w.end_object();
  w.key("when");
  w.begin_object();
  w.field("mode", c.when.mode);
  w.field("every", c.when.every);
  w.field("from", c.when.from);
  w.field("to", c.when.to);
  w.end_object();
  w.field("battery", c.battery);
  w.field("alerts", c.alerts);
  w.field("keep", c.keep);
  w.field("on_demand", c.on_demand);
  w.end_object();
  return w.take();
}

// What the writer refuses: a path that is not valid Unicode, and, since a
// file we could not read back is worse than no save, a text that is not valid UTF-8 either.
std::optional<std::string> unwritable(const Config& c) {
  auto bad_texts = [](const std::vector<std::string>& texts) {
    for (const auto& t : texts)
      if (!json::is_valid_utf8(t)) return true;
    return false;
  };
  bool bad_path = !json::is_valid_utf8(c.root.native());
  bool bad_text = bad_texts({c.server, c.account, c.device, c.lang, c.when.mode}) || bad_texts(c.skip) ||
                  bad_texts(c.keep) || bad_texts(c.rules.types) || bad_texts(c.rules.names);
  for (const Pair& p : c.folders) {
    bad_path = bad_path || !json::is_valid_utf8(p.local.native());
    bad_text = bad_text || bad_texts({p.id, p.there});
  }
  // The reader refuses such a path, so writing one would lose every setting at the next load.
  auto has_nul = [](const fs::path& p) { return p.native().find('\0') != std::string::npos; };
  bool nul_path = has_nul(c.root);
  for (const Pair& p : c.folders) nul_path = nul_path || has_nul(p.local);
  if (bad_path) return "path contains invalid UTF-8 characters";
  if (nul_path) return "path contains a NUL character";
  if (bad_text) return "text contains invalid UTF-8 characters";
  return std::nullopt;
}

// The file a path names once every link on the way is followed; the path itself when it is no link.
// A dangling link names the file it would point to.
Result<fs::path> link_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path to = fs::read_symlink(path, ec);
    if (ec) return fail(SyncError::io(ec.value()));
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return fail(SyncError::io(ELOOP));
}

}  // namespace

Result<void> save_config(const Config& config) {
  // The folder also holds the sign-in: no one else may put a server address of their own here.
  if (!config.state_folder.empty()) {
    if (auto made = make_private_folders(config.state_folder); !made) return made;
  }

  if (auto refused = unwritable(config)) return fail(SyncError::message(std::move(*refused)));
  const std::string text = config_text(config);

  // Replaced through a flushed temporary file and a rename, never rewritten in place, so a crash or
  // a full disk never leaves it short. A config.json that is a link keeps the link: its target is
  // replaced, from beside it.
  auto target = link_target(config.state_folder / "config.json");
  if (!target) return fail(target.error());
  return replace_file(*target, text, std::nullopt, 0600);
}

// ---------------------------------------------------------------------------------------------

Config pair_config(const Config& main, const Pair& pair) {
  Config c = main;
  c.root = pair.local;
  const fs::path base = main.home.empty() ? main.state_folder : main.home;
  c.home = base;
  c.state_folder = base / "folders" / pair.id;
  c.skip.clear();
  c.pair = clone_pair(pair);
  return c;
}

}  // namespace vostal
