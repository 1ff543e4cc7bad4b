// How a request of the page's scheme finds its file, and which content type it is served with.
#include <gtest/gtest.h>

#include "page_files.h"

namespace vostal::shell {
namespace {

const EmbeddedFile files[] = {
    {"/index.html", "<!doctype html>"}, {"/app.js", "js"},     {"/app.css", "css"}, {"/help.html", "help"},
    {"/guide/index.html", "guide"},     {"/a b.js", "spaced"},
};

TEST(PageLookup, FindsEachPathByTheSchemeRules) {
  struct Case {
    const char* request;
    const char* answered;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/app.js", "/app.js"},
      {"/app.js/", "/app.js"},          // one trailing slash goes
      {"/app.js//", "/index.html"},     // only one
      {"/settings", "/index.html"},     // names no file: the document
      {"/help", "/help.html"},          // path + ".html"
      {"/guide", "/guide/index.html"},  // path + "/index.html"
      {"/guide/", "/guide/index.html"},
      {"/a%20b.js", "/a b.js"},  // escapes decoded
      {"/app%2Ejs", "/app.js"},
      {"/%", "/index.html"},  // a bare '%' stays and names nothing
      {"/app.js%", "/index.html"},
      {"/../app.js", "/index.html"},  // no file has that key
      {"/APP.JS", "/index.html"},     // keys compare exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const EmbeddedFile* file = answer_page_path(files, c.request);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, c.answered);
  }
}

TEST(PageLookup, WithoutADocumentAnUnknownPathFindsNothing) {
  const EmbeddedFile only_script[] = {{"/app.js", "js"}};
  EXPECT_EQ(answer_page_path(only_script, "/nothing"), nullptr);
  EXPECT_NE(answer_page_path(only_script, "/app.js"), nullptr);
}

TEST(PageLookup, PercentDecodingKeepsBrokenEscapes) {
  EXPECT_EQ(percent_decode("%41%62%e2%80%a6"), "Ab\xe2\x80\xa6");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
  EXPECT_EQ(percent_decode("100%25"), "100%");
}

TEST(PageLookup, ContentTypesByKind) {
  EXPECT_EQ(content_type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_of("/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_of("/app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_of("/x.png"), "image/png");
  EXPECT_EQ(content_type_of("/x"), "application/octet-stream");
  EXPECT_TRUE(is_html("/guide/index.html"));
  EXPECT_FALSE(is_html("/app.js"));
}

}  // namespace
}  // namespace vostal::shell
