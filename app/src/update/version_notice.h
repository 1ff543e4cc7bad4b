// The service's version notice: fetching it (a small JSON document, a few redirects at most)
// and deciding whether it names a newer build than this one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostal {

// What the notice says of the newest build.
struct VersionNotice {
  std::string built;   // its build time, "YYYY-MM-DDTHH:MM:SSZ"
  std::string commit;  // its source revision, whole or a leading part
};

struct NoticeFetchLimits {
  std::chrono::milliseconds whole{20'000};  // the whole attempt, redirects included
  std::size_t most_body_bytes = 64 * 1024;
  int most_redirects = 5;
};

// Where the notice lies under a site: its trailing '/' dropped, then "/download/version.json".
std::string version_notice_address(std::string_view site);

// The body of a GET of the address, following at most `most_redirects` redirects, each to an
// http or https address only. None on any failure: no answer, the time limit, a status of 400
// or above, a body over the cap, a redirect too many or to another kind of address.
std::optional<std::string> fetch_notice_body(const std::string& address, const NoticeFetchLimits& limits);

// The notice in a body; none unless it is a JSON object whose "built" and "commit" are texts.
std::optional<VersionNotice> read_version_notice(std::string_view body);

// The build time of a newer build, or none when the notice names this build (its commit is a
// leading part of ours), names no commit, or was built no later than this build.
std::optional<std::string> newer_build(const VersionNotice& notice, std::string_view own_commit,
                                       std::string_view own_built);

}  // namespace vostal
