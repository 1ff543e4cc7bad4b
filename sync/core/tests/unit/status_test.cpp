// Statuses in their JSON form, exactly as the application hands them on.
#include "run/status.h"

#include <gtest/gtest.h>

namespace vostal {
namespace {

// A status fresh from new_status writes its report and wait as JSON null, with the keys in the
// fixed order state, note, report, wait.
TEST(StatusJson, NewStatusHasNeitherReportNorWait) {
  const Status status = new_status(StatusState::Syncing, "Looking for changes");
  EXPECT_EQ(write_status_json(status), R"({"state":"Syncing","note":"Looking for changes","report":null,"wait":null})");
}

TEST(StatusJson, WaitWithoutAtWritesNullAndTheHours) {
  Status status = new_status(StatusState::Waiting, "Syncs between 22:00 and 6:00.");
  // The wait fields are given in the order why, at, from, to. An empty at is written as null, not
  // left out.
  status.wait = StatusWait{"hours", std::nullopt, 22, 6};
  EXPECT_EQ(write_status_json(status), R"({"state":"Waiting","note":"Syncs between 22:00 and 6:00.","report":null,)"
                                       R"("wait":{"why":"hours","at":null,"from":22,"to":6}})");
}

TEST(StatusJson, EndOfPassStatusCarriesReportAndWaitWithAt) {
  Report report;
  report.sent = 2;
  report.problems = {{"a/b.txt", "Access is denied."}};
  Status status = new_status(StatusState::Attention, "a/b.txt: Access is denied.");
  status.report = report;
  status.wait = StatusWait{"every", 1700003600, 1, 6};
  const std::string json = write_status_json(status);
  // The report is embedded exactly as report_json_text writes it, so this pins where it goes, not
  // what it holds.
  EXPECT_EQ(json, R"({"state":"Attention","note":"a/b.txt: Access is denied.","report":)" + report_json_text(report) +
                      R"(,"wait":{"why":"every","at":1700003600,"from":1,"to":6}})");
}

TEST(StatusJson, EveryStateByItsName) {
  const std::pair<StatusState, const char*> names[] = {
      {StatusState::Syncing, "Syncing"}, {StatusState::UpToDate, "UpToDate"},   {StatusState::Offline, "Offline"},
      {StatusState::Paused, "Paused"},   {StatusState::SignedOut, "SignedOut"}, {StatusState::Attention, "Attention"},
      {StatusState::Waiting, "Waiting"},
  };
  // Streaming the name into the failure message shows which state went wrong.
  for (const auto& [state, name] : names) EXPECT_EQ(status_json(new_status(state, "")).at("state"), name) << name;
}

TEST(StatusJson, NoteThatIsNotUtf8IsWrittenNotThrown) {
  // A lone 0xe9 byte is not valid UTF-8. The writer puts the UTF-8 replacement character (U+FFFD)
  // in its place instead of throwing.
  const Status status = new_status(StatusState::Syncing, "Sending caf\xe9.txt");
  EXPECT_EQ(write_status_json(status),
            "{\"state\":\"Syncing\",\"note\":\"Sending caf\xef\xbf\xbd.txt\",\"report\":null,\"wait\":null}");
}

TEST(CloneStatus, CopiesNoteReportAndWait) {
  Status status = new_status(StatusState::Attention, "note");
  Report report;
  report.odd = {{"x", "y"}};
  report.again = true;
  status.report = report;
  status.wait = StatusWait{"manual", std::nullopt, 1, 6};
  const Status copy = clone_status(status);
  EXPECT_EQ(copy, status);
  // Emptying the original's report after cloning leaves the copy's single entry, so the clone does
  // not share the report.
  status.report->odd.clear();
  EXPECT_EQ(copy.report->odd.size(), 1u);
}

}  // namespace
}  // namespace vostal
