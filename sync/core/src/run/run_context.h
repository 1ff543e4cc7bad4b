// The sync worker's own state across passes: the sync folder's session, the
// sessions of the further folder pairs and what went wrong with them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/session.h"

namespace vostal {

struct RunContext {
  Session session;
  // Surviving sessions in their old order, then new ones in the order of the settings.
  std::vector<Session> pairs;
  // (drive place, error text) of each pair whose session failed to open at the last refresh.
  std::vector<PathNote> pair_problems;
};

}  // namespace vostal
