// Writes what the sync side hands the page to recognise, as JSON, for the page's tests: the notes
// and reasons of the shown-texts table, the state names of a status and the whys of a wait.
//   shown_texts_json <output.json>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "lib/shown_texts.h"
#include "run/status.h"

namespace {

std::string_view kind_name(vostal::shown::Kind kind) {
  switch (kind) {
    case vostal::shown::Kind::Note:
      return "notes";
    case vostal::shown::Kind::NoteStart:
      return "note_starts";
    case vostal::shown::Kind::Reason:
      return "reasons";
    case vostal::shown::Kind::ReasonStart:
      return "reason_starts";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: shown_texts_json <output.json>\n";
    return 2;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* kind : {"notes", "note_starts", "reasons", "reason_starts", "states", "waits"})
    out[kind] = nlohmann::ordered_json::array();
  for (const vostal::shown::Entry& entry : vostal::shown::table) out[kind_name(entry.kind)].push_back(entry.text);
  for (int state = 0; state <= static_cast<int>(vostal::StatusState::Waiting); ++state)
    out["states"].push_back(vostal::status_state_name(static_cast<vostal::StatusState>(state)));
  for (std::string_view why : vostal::wait_whys) out["waits"].push_back(why);
  std::ofstream file(argv[1], std::ios::trunc);
  file << out.dump(2) << '\n';
  if (!file.flush()) {
    std::cerr << "shown_texts_json: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
