// A synced folder on the disk with its base and drive rows, for tests and benchmarks
// of the plan: files with chosen contents and ages, and the plan told in short texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan_work.h"
#include "platform/clock.h"
#include "support/content_hash.h"
#include "support/temp_dir.h"

namespace vostal::testing {

// A base or drive row made from a content.
struct Row {
  std::string path;
  std::string content = {};
  std::string id = {};  // empty: "id:" + path
  bool no_sha = false;
  std::uint64_t size = std::numeric_limits<std::uint64_t>::max();  // max: the content's size
};

// How long ago a local file was last written.
enum class Age {
  Old,         // an hour ago, as the base rows record it
  Touched,     // an hour ago plus a second: changed against its base row
  Fresh,       // a second ago: not settled
  NearFuture,  // ten seconds ahead
  Future,      // an hour ahead
};

struct DiskFile {
  std::string path;
  std::string content = {};
  Age age = Age::Old;
};

class PlanFixture {
 public:
  PlanFixture();

  FakeClock clock;
  TempDir dir;
  std::filesystem::path root;
  std::vector<BaseEntry> base;
  std::vector<RemoteEntry> remote;

  std::int64_t time_of(Age age) const;
  void local(const DiskFile& f);
  void local_folder(const std::string& path);
  void base_row(const Row& r);
  void drive_row(const Row& r);
  // Every folder below the root (and the root) written an hour ago.
  void settle_folders();
  void set_folder_age(const std::string& path, Age age);

  // Scans the folder and gives the inputs with this fixture's rows, settings tweaked first.
  PlanInputs inputs(const std::function<void(PlanInputs&)>& tweak = {});
  PlanOutcome plan(const std::function<void(PlanInputs&)>& tweak = {});

  // "Kind path >param #sha +L" per item, joined by "; ". Shas show as the content they hash.
  std::string items(const Plan& plan) const;
  std::string notes(const Plan& plan) const;    // "path: note" joined by "; "
  static std::string counts(const Plan& plan);  // "same=N big=N again=0|1"

 private:
  std::string label(const std::string& sha) const;
  std::map<std::string, std::string> labels_;
};

std::string kind_name(PlanKind kind);

using Settings = std::function<void(PlanInputs&)>;

// One row of a table of plan cases: the three sides, and the plan they must give.
struct Case {
  std::string name;
  std::vector<Row> base;
  std::vector<DiskFile> local;
  std::vector<Row> drive;
  std::string items = {};
  std::string counts = "same=0 big=0 again=0";
  std::string notes = {};
  Settings settings = {};
  std::vector<std::string> folders = {};  // local folders
  std::vector<std::string> links = {};    // symbolic links to the root
  std::string fresh_folder = {};          // a folder written a second ago
};

// Lays the case out in a new folder, plans, and checks items, counts and notes.
void run(const Case& c);

}  // namespace vostal::testing
