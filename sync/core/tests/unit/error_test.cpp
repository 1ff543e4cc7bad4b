// User texts of every error kind.
#include "ground/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vostal {
namespace {

// Offline wraps its reason in parentheses even when empty, server joins the code and reason, db
// adds a fixed prefix, and io_text and message are shown verbatim.
TEST(SyncErrorText, EveryKindReadsAsTheUserSeesIt) {
  struct Case {
    SyncError error;
    std::string text;
  } cases[] = {
      {SyncError::offline("connection refused"), "No connection to vostal (connection refused)."},
      {SyncError::offline(""), "No connection to vostal ()."},
      {SyncError::signed_out(), "This computer is signed out of vostal. Sign in again."},
      {SyncError::full(), "Your vostal is full."},
      {SyncError::server(404, "not found"), "vostal answered 404: not found"},
      {SyncError::server(503, "no reason given"), "vostal answered 503: no reason given"},
      {SyncError::db("database is locked"), "The app's own notes could not be read or written: database is locked"},
      {SyncError::io_text("The cloud operation is invalid."), "The cloud operation is invalid."},
      {SyncError::message("vostal sync is already running for this folder."),
       "vostal sync is already running for this folder."},
      {SyncError::message(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_error_text(c.error), c.text);
}

// An io error built from errno keeps the code and reads as the system's message followed by "(os
// error N)".
TEST(SyncErrorText, IoCarriesTheSystemMessageAndCode) {
  auto e = SyncError::io(ENOENT);
  EXPECT_EQ(e.kind, ErrorKind::Io);
  EXPECT_EQ(e.os_code, ENOENT);
  EXPECT_EQ(sync_error_text(e), "No such file or directory (os error 2)");
}

// Pins the numeric values of three kinds, so reordering the enum fails here.
TEST(SyncErrorText, KindsKeepTheirDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(ErrorKind::Offline), 0);
  EXPECT_EQ(static_cast<int>(ErrorKind::Server), 3);
  EXPECT_EQ(static_cast<int>(ErrorKind::Message), 6);
}

}  // namespace
}  // namespace vostal
