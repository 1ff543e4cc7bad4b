// Bringing a folder's copy of the drive listing up to date before it is planned:
// settings, computer folders, registration, identity, then the change feed or a
// full listing.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/api_client.h"
#include "ground/error.h"

namespace vostal {

struct Session;

// Asks for one page of "/sync/list" with the given query.
using ListPageFetcher = std::function<Result<nlohmann::json>(const QueryPairs& query)>;

// The whole stage; any failure ends the plan.
Result<void> refresh_listing(Session& session);

// The stage up to the listing itself: settings, computer folders, registration, identity.
// Gives the change-feed position, none when the drive is to be listed in full.
Result<std::optional<std::int64_t>> prepare_listing(Session& session);

// The drive's and the folder's part of that stage: computer folders or registration, and the
// folder's identity. Reads neither the folder's files nor the settings a scan reads, so a
// scan may run beside it once the settings were read again.
Result<void> check_drive_and_folder(Session& session);

// The rest: the change feed replayed from the position, or the drive listed in full.
Result<void> update_listing(Session& session, std::optional<std::int64_t> cursor);

// The sync folder's computer folder names from "/sync/info", into the Session and meta "computers".
Result<void> refresh_computers(Session& session);

// A pair whose drive folder lies in this computer's folder makes sure that folder exists.
Result<void> register_computer(Session& session);

// Replays the change feed from the cursor; relists when the feed asks for it.
Result<void> replay_changes(Session& session, std::int64_t cursor);

// Lists the drive in full and replaces table remote in one transaction; the first
// page's cursor is stored after the commit.
Result<void> relist_remote(Session& session);
Result<void> relist_remote(Session& session, const ListPageFetcher& fetch_page);

}  // namespace vostal
