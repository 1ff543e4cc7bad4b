// Bringing a folder's copy of the drive listing up to date before it is planned:
// settings, computer folders, registration, identity, then the change feed or a
// full listing.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ground/error.h"

namespace vostal {

struct Session;

// Asks for one page of "/sync/list" with the given query.
using ListPageFetcher = std::function<Result<nlohmann::json>(const QueryPairs& query)>;

// The whole stage; any failure ends the plan.
Result<void> refresh_listing(Session& session);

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
