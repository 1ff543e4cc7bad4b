// JSON form of a turn's report.
#include "engine/report.h"

namespace vostal {

namespace {

nlohmann::ordered_json path_notes_json(const std::vector<PathNote>& notes) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& [path, text] : notes) list.push_back(nlohmann::ordered_json::array({path, text}));
  return list;
}

}  // namespace

nlohmann::ordered_json report_json(const Report& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["sent"] = r.sent;
  j["fetched"] = r.fetched;
  j["moved"] = r.moved;
  j["kept_both"] = r.kept_both;
  j["removed_here"] = r.removed_here;
  j["removed_there"] = r.removed_there;
  j["cleared"] = r.cleared;
  j["same"] = r.same;
  j["held"] = r.held;
  j["held_in"] = r.held_in;
  j["odd"] = path_notes_json(r.odd);
  j["problems"] = path_notes_json(r.problems);
  j["again"] = r.again;
  j["full"] = r.full;
  j["big"] = r.big;
  j["placed"] = r.placed;
  j["freed"] = r.freed;
  return j;
}

std::string report_json_text(const Report& report) {
  // Paths come from disk and may hold bytes that are not UTF-8; replace them rather than throw.
  return report_json(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vostal
