// A page command call is answered exactly once.
#include <gtest/gtest.h>

#include <vector>

#include "commands/responder.h"

namespace vostal {
namespace {

// answer writes the value as compact JSON in insertion order, with ok=true. reject passes its text
// unchanged with ok=false.
TEST(Responder, AnswersAsCompactJsonOrRejectsWithPlainText) {
  std::vector<CommandReply> replies;
  Responder answer([&](CommandReply r) { replies.push_back(std::move(r)); });
  nlohmann::ordered_json value = {{"b", 1}, {"a", {nullptr, "x y"}}};
  answer.answer(value);
  Responder refuse([&](CommandReply r) { replies.push_back(std::move(r)); });
  refuse.reject("This app is not set up yet.");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (CommandReply{true, R"({"b":1,"a":[null,"x y"]})"}));
  EXPECT_EQ(replies[1], (CommandReply{false, "This app is not set up yet."}));
  EXPECT_TRUE(answer.answered());
}

TEST(Responder, BrokenUtf8InAnAnswerIsReplacedNotThrown) {
  std::vector<CommandReply> replies;
  Responder r([&](CommandReply reply) { replies.push_back(std::move(reply)); });
  // The invalid byte 0xFF comes out as EF BF BD, the UTF-8 form of the replacement character,
  // instead of an exception.
  r.answer(nlohmann::ordered_json("a\xff"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "\"a\xef\xbf\xbd\"");
}

// After the first answer, any further answer or reject dies with "answered twice" in debug builds
// and is dropped in release. The responder moved to keeps that answered state, so only one reply
// is ever recorded.
TEST(Responder, ASecondAnswerIsCaughtInDebugAndDroppedInRelease) {
  std::vector<CommandReply> replies;
  Responder r([&](CommandReply reply) { replies.push_back(std::move(reply)); });
  r.answer(nullptr);
  EXPECT_DEBUG_DEATH(r.reject("again"), "answered twice");
  Responder moved = std::move(r);
  EXPECT_DEBUG_DEATH(moved.answer(1), "answered twice");
  EXPECT_EQ(replies.size(), 1u);
}

}  // namespace
}  // namespace vostal
