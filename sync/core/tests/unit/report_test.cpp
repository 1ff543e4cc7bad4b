// The turn report's JSON form: key order, exact large counts, path lists.
#include "engine/report.h"

#include <gtest/gtest.h>

namespace vostal {
namespace {

// Every key is written, zero counts included, in the order of the Report fields.
TEST(ReportJson, KeysFollowFieldOrder) {
  Report r;
  r.sent = 1;
  r.same = 4;
  r.odd = {{"a/b.txt", "This name can't be used in vostal."}};
  r.problems = {{"c.txt", "disk says no"}};
  r.again = true;
  r.freed = 2;
  EXPECT_EQ(report_json_text(r),
            R"({"sent":1,"fetched":0,"moved":0,"kept_both":0,"removed_here":0,"removed_there":0,)"
            R"("cleared":0,"same":4,"held":0,"held_in":0,)"
            R"("odd":[["a/b.txt","This name can't be used in vostal."]],"problems":[["c.txt","disk says no"]],)"
            R"("again":true,"full":false,"big":0,"placed":0,"freed":2})");
}

// 2^53 + 1 and UINT64_MAX appear digit for digit in the text, and parsing back as uint64 returns
// the same count.
TEST(ReportJson, CountsAbove2To53AreExact) {
  Report r;
  r.sent = 9007199254740993ULL;  // 2^53 + 1: a double would round it
  r.freed = UINT64_MAX;
  auto text = report_json_text(r);
  EXPECT_NE(text.find(R"("sent":9007199254740993,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("freed":18446744073709551615})"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::ordered_json::parse(text)["sent"].get<std::uint64_t>(), r.sent);
}

// An empty list is written as [], and a path holding the byte 0xff does not throw. The pair stays
// a two-element array, with its message intact.
TEST(ReportJson, EmptyListsAreArraysAndBadBytesDoNotThrow) {
  Report r;
  r.problems = {{std::string("bad\xff", 4), "x"}};
  auto j = nlohmann::ordered_json::parse(report_json_text(r));
  EXPECT_TRUE(j["odd"].is_array());
  EXPECT_TRUE(j["odd"].empty());
  ASSERT_EQ(j["problems"].size(), 1u);
  EXPECT_EQ(j["problems"][0].size(), 2u);
  EXPECT_EQ(j["problems"][0][1], "x");
}

}  // namespace
}  // namespace vostal
