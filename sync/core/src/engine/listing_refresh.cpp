// The listing stage of a plan, one function per step.
#include "engine/listing_refresh.h"

#include <set>
#include <string>

#include "api/drive.h"
#include "engine/full_listing.h"
#include "engine/identity.h"
#include "engine/session.h"
#include "ground/path_text.h"
#include "lib/computers.h"
#include "lib/rules.h"

namespace vostal {

namespace {

constexpr std::uint64_t list_page_entries = 5000;
// More files than any drive holds. A full listing of such a drive takes this many pages of
// 5000; a listing that runs past that, or a feed replay that needs more answers than such a
// listing would, is a drive gone wrong and is stopped rather than followed for ever.
constexpr std::uint64_t most_drive_files = 10'000'000;
constexpr std::uint64_t most_requests_per_plan = most_drive_files / list_page_entries;

std::vector<std::string> computer_names(const nlohmann::json& answer) {
  std::vector<std::string> names;
  auto it = answer.find("computers");
  if (it == answer.end() || !it->is_array()) return names;
  for (const auto& item : *it) {
    if (item.is_string()) names.push_back(item.get<std::string>());
  }
  return names;
}

std::optional<std::int64_t> answer_cursor(const nlohmann::json& answer) {
  auto it = answer.find("cursor");
  if (it == answer.end()) return std::nullopt;
  return json_int64(*it);
}

bool places_file(const ChangeEvent& event) { return event.kind == "put" || event.kind == "move"; }

// The row a put or move leaves: the file id at its path. The old row's sha never
// survives, since the drive sends a sha whenever it knows the content.
RemoteEntry row_after(const ChangeEvent& event, const std::optional<RemoteEntry>& old) {
  RemoteEntry row;
  row.id = event.id;
  row.path = event.path;
  row.size = event.size ? *event.size : (old ? old->size : 0);
  row.mtime = event.mtime ? *event.mtime : (old ? old->mtime : 0);
  row.sha = event.sha;
  return row;
}

// A row the table already holds as the event leaves it (most often the Session's own
// upload coming back through the feed) is not written again: the write would change
// nothing, yet every row it names would be read again by the next plan. Gives whether
// it wrote.
Result<bool> replay_put(StateDb& db, const ChangeEvent& event, const std::optional<RemoteEntry>& old) {
  RemoteEntry row = row_after(event, old);
  if (old && *old == row) return false;
  if (auto done = db.remote_upsert(row); !done) return fail(std::move(done.error()));
  return true;
}

// Replays one answer's events in order. The rows the puts and moves replace are read
// together first; they stand for the table until the first write, after which each is
// read again on its own, since a write may have moved or removed them.
Result<void> replay_events(StateDb& db, const std::vector<ChangeEvent>& events) {
  std::vector<std::string_view> ids;
  for (const auto& event : events) {
    if (places_file(event)) ids.push_back(event.id);
  }
  auto read_first = db.remote_by_ids(ids);
  if (!read_first) return fail(std::move(read_first.error()));
  std::size_t next_read = 0;
  bool written = false;
  for (const auto& event : events) {
    if (places_file(event)) {
      std::optional<RemoteEntry>& first = (*read_first)[next_read++];
      if (written) {
        auto old = db.remote_by_id(event.id);
        if (!old) return fail(std::move(old.error()));
        first = std::move(*old);
      }
      auto wrote = replay_put(db, event, first);
      if (!wrote) return fail(std::move(wrote.error()));
      written = written || *wrote;
    } else if (event.kind == "delete") {
      if (auto done = db.remote_delete_id(event.id); !done) return done;
      written = true;
    }
    // kinds this version does not know change nothing
  }
  return {};
}

// Reads one page into the list; gives the page's "next" when there is one.
Result<std::optional<std::string>> read_list_page(const nlohmann::json& page, const std::string& there,
                                                  FullListing& files) {
  auto it = page.find("files");
  if (it == page.end() || !it->is_array()) return fail(not_from_service_error());
  for (const auto& item : *it) {
    auto entry = remote_entry_from_json(item);
    if (!entry) return fail(not_from_service_error());
    auto relative = local_path_of(there, entry->path);
    if (!relative) continue;  // outside the pair's drive folder
    entry->path = std::move(*relative);
    files.add(*entry);
  }
  auto next = page.find("next");
  if (next != page.end() && next->is_string()) return std::optional<std::string>(next->get<std::string>());
  return std::optional<std::string>();
}

}  // namespace

Result<void> refresh_computers(Session& session) {
  auto answer = get_json(session.api, "/sync/info");
  if (!answer) return fail(std::move(answer.error()));
  if (!answer_cursor(*answer)) return fail(not_from_service_error());
  session.config.computers = computer_names(*answer);
  // The cache only serves the settings view; a failure to store it changes nothing here.
  (void)session.db.meta_set("computers", nlohmann::json(session.config.computers).dump());
  return {};
}

Result<void> register_computer(Session& session) {
  const std::string name = clean_folder_name(session.config.device);
  if (!drive_path_lies_in(session.config.pair->there, name)) {
    session.computer_registered = true;
    return {};
  }
  auto answer = post_json(session.api, "/sync/computer", nlohmann::json{{"name", name}});
  if (!answer) {
    const SyncError& e = answer.error();
    if (e.is(ErrorKind::Offline) || e.is(ErrorKind::SignedOut)) return fail(std::move(answer.error()));
    return {};  // asked again at the next plan
  }
  if (answer->first == 200) session.computer_registered = true;
  return {};
}

Result<void> replay_changes(Session& session, std::int64_t cursor) {
  for (std::uint64_t asked = 0;; ++asked) {
    // Every answer replayed so far, with its cursor, stays stored: the next plan goes on from there.
    if (asked == most_requests_per_plan) {
      return fail(SyncError::server(200, "the drive's change feed did not end after " + std::to_string(asked) +
                                             " answers; the rest is asked for at the next pass"));
    }
    auto changes = fetch_changes(session.api, cursor, 0);
    if (!changes) return fail(std::move(changes.error()));
    if (changes->reset) return relist_remote(session);
    if (auto done = replay_events(session.db, changes->events); !done) return done;
    // Stored only once every event of the answer is in the table, so a failed
    // replay is asked for again; replaying twice gives the same rows.
    if (auto stored = session.db.cursor_set(changes->cursor); !stored) return stored;
    // A feed that says "more" without moving on would be asked for ever: the rest waits
    // for the next plan.
    if (!changes->more || changes->cursor <= cursor) return {};
    cursor = changes->cursor;
  }
}

namespace {

// Takes each file of a listing page into the listing as the page is read, so that the page
// never holds more than one of them. A file that cannot be read stays in the page, where
// the page's reading refuses it; one outside the pair's drive folder is left out.
nlohmann::json::parser_callback_t take_listed_files(const std::string& there, FullListing& files) {
  return [&there, &files, in_files = false](int depth, nlohmann::json::parse_event_t event,
                                            nlohmann::json& parsed) mutable {
    using Event = nlohmann::json::parse_event_t;
    if (depth == 1 && event == Event::key)
      in_files = parsed.is_string() && parsed.get_ref<const std::string&>() == "files";
    if (depth != 2 || event != Event::object_end || !in_files) return true;
    auto entry = remote_entry_from_json(parsed);
    if (!entry) return true;
    auto relative = local_path_of(there, entry->path);
    if (!relative) return false;
    entry->path = std::move(*relative);
    files.add(*entry);
    return false;
  };
}

Result<void> relist_into(Session& session, const ListPageFetcher& fetch_page, FullListing& files);

}  // namespace

Result<void> relist_remote(Session& session) {
  FullListing files;
  const auto take = take_listed_files(session.api.there, files);
  return relist_into(
      session,
      [&session, &take](const QueryPairs& query) {
        return get_json(session.api, "/sync/list", query, list_page_answer_cap, take);
      },
      files);
}

Result<void> relist_remote(Session& session, const ListPageFetcher& fetch_page) {
  FullListing files;
  return relist_into(session, fetch_page, files);
}

namespace {

// The pages' files go into `files`, by the fetcher's parse or by the pages' reading here.
Result<void> relist_into(Session& session, const ListPageFetcher& fetch_page, FullListing& files) {
  std::string after;
  std::optional<std::int64_t> cursor;
  std::set<std::string> pages_asked;
  for (std::uint64_t asked = 0;; ++asked) {
    if (asked == most_requests_per_plan) {
      return fail(SyncError::server(200, "the drive's listing did not end after " + std::to_string(asked) + " pages"));
    }
    auto page = fetch_page(QueryPairs{{"after", after}, {"limit", std::to_string(list_page_entries)}});
    if (!page) return fail(std::move(page.error()));
    if (!cursor) {
      cursor = answer_cursor(*page);
      if (!cursor) return fail(not_from_service_error());
    }
    auto next = read_list_page(*page, session.api.there, files);
    if (!next) return fail(std::move(next.error()));
    if (!*next) break;
    // A listing that leads back to a page it gave before would never end.
    if (!pages_asked.insert(after).second || **next == after) {
      return fail(SyncError::server(200, "the drive's listing goes round in a circle"));
    }
    after = std::move(**next);
  }
  if (auto replaced = replace_remote_rows(session.db, files); !replaced) return replaced;
  if (auto stored = session.db.cursor_set(*cursor); !stored) return stored;
  session.check_folders = true;
  return {};
}

}  // namespace

Result<void> check_drive_and_folder(Session& session) {
  if (!session.config.pair) {
    if (auto done = refresh_computers(session); !done) return fail(std::move(done.error()));
  } else if (!session.computer_registered) {
    if (auto done = register_computer(session); !done) return fail(std::move(done.error()));
  }
  return check_folder_identity(session);
}

Result<std::optional<std::int64_t>> prepare_listing(Session& session) {
  reload_session(session);
  if (auto checked = check_drive_and_folder(session); !checked) return fail(std::move(checked.error()));
  return session.db.cursor_get();
}

Result<void> update_listing(Session& session, std::optional<std::int64_t> cursor) {
  if (!cursor) return relist_remote(session);
  return replay_changes(session, *cursor);
}

Result<void> refresh_listing(Session& session) {
  auto cursor = prepare_listing(session);
  if (!cursor) return fail(std::move(cursor.error()));
  return update_listing(session, *cursor);
}

}  // namespace vostal
