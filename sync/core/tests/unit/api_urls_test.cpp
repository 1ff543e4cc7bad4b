// Addresses the drive client forms: ids stay one path segment, queries are escaped.
#include <gtest/gtest.h>

#include "api/api_client.h"

namespace vostal {
namespace {

// The cases pin down how ids are escaped. Letters, digits and '-', '.', '_', '~' pass through
// unchanged. Slash, '?', '#', space and '%' are percent-encoded. A lone "." or ".." becomes %2E so
// it cannot act as a dot segment, while "..." stays as it is. Non-ASCII is escaped byte by byte as
// UTF-8, so é becomes %C3%A9.
TEST(ApiUrls, IdsFromTheServerStayOnePathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"f-1.A_b~9", "f-1.A_b~9"}, {"a/b", "a%2Fb"}, {"..", "%2E%2E"},     {".", "%2E"}, {"...", "..."},
      {"x?y#z", "x%3Fy%23z"},     {"é", "%C3%A9"},  {"a b%", "a%20b%25"}, {"", ""},
  };
  // Streaming the id makes a failure name the case that broke.
  for (const auto& [id, segment] : cases) EXPECT_EQ(path_segment(id), segment) << id;
}

TEST(ApiUrls, AddressForms) {
  ApiClient c;
  c.server = "https://drive.example/api";
  c.account = "https://example";
  c.prefix = "/sync";
  // The given path is appended to the server as it is, so the prefix is not added a second time.
  EXPECT_EQ(endpoint_url(c, "/sync/list"), "https://drive.example/api/sync/list");
  EXPECT_EQ(upload_start_url(c), "https://drive.example/api/sync/upload/start");
  // The id is escaped as one segment ("u/1" becomes "u%2F1") and the byte offset goes into the
  // "at" query.
  EXPECT_EQ(upload_piece_url(c, "u/1", 16777216), "https://drive.example/api/sync/upload/u%2F1?at=16777216");
  EXPECT_EQ(upload_finish_url(c, "u1"), "https://drive.example/api/sync/upload/u1/finish");
  // Inside a longer id ".." is left alone: only the slash is escaped.
  EXPECT_EQ(file_url(c, "../x"), "https://drive.example/api/sync/f/..%2Fx");
  // The renewal address is built from the account, not the server, and ignores the prefix.
  EXPECT_EQ(renewal_url(c), "https://example/oauth/token");
  c.prefix = "";
  // With an empty prefix nothing comes between the server and "/f".
  EXPECT_EQ(file_url(c, "id"), "https://drive.example/api/f/id");
  EXPECT_EQ(without_trailing_slashes("https://example//"), "https://example");
  // Every trailing slash is dropped, down to an empty string.
  EXPECT_EQ(without_trailing_slashes("/"), "");
  // '+', '/' and '=' are escaped, a space becomes %20 rather than '+', and the pairs keep their
  // order.
  EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c="}, {"client_id", "x y"}}),
            "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3D&client_id=x%20y");
}

TEST(ApiUrls, AnswerErrorText) {
  using nlohmann::json;
  EXPECT_EQ(answer_error_text(json{{"error", "gone"}}), "gone");
  EXPECT_EQ(answer_error_text(json{{"error", ""}}), "");
  // Only a string "error" member gives the reason, even an empty one. A number, null or array
  // falls back to the default text.
  EXPECT_EQ(answer_error_text(json{{"error", 3}}), "no reason given");
  EXPECT_EQ(answer_error_text(json()), "no reason given");
  EXPECT_EQ(answer_error_text(json::array({"error"})), "no reason given");
  EXPECT_EQ(sync_error_text(not_from_service_error()),
            "No connection to vostal (the answer did not come from vostal; a network sign-in page, perhaps).");
}

}  // namespace
}  // namespace vostal
