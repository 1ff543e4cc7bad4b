// Notifications reach the session's notification service with the title and body the application
// gives, under the program's name and icon; the call never waits for the service's answer, so a
// hung service stalls nobody; without a service the port fails instead of pretending.
#include "desktop_notifier.h"

#include <gtest/gtest.h>

#include <future>

#include "notification_stub.h"

namespace vostal::shell {
namespace {

TEST(DesktopNotifier, SendsTitleAndBodyUnderTheProgramsNameAndIcon) {
  testing::NotificationStub stub;
  ASSERT_TRUE(stub.owns());
  DesktopNotifier notifier("vostal", "com.vostal.sync");
  auto sent = notifier.notify("vostal", "Files were removed. vostal is waiting for your answer.");
  ASSERT_TRUE(sent) << sync_error_text(sent.error());
  ASSERT_TRUE(notifier.notify("vostal", "동기화가 멈췄습니다. vostal를 열어 확인하세요."));
  ASSERT_TRUE(stub.wait_for(2));
  auto got = stub.sent();
  EXPECT_EQ(got[0].app_name, "vostal");
  EXPECT_EQ(got[0].app_icon, "com.vostal.sync");
  EXPECT_EQ(got[0].desktop_entry, "com.vostal.sync");
  EXPECT_EQ(got[0].summary, "vostal");
  EXPECT_EQ(got[0].body, "Files were removed. vostal is waiting for your answer.");
  EXPECT_EQ(got[1].body, "동기화가 멈췄습니다. vostal를 열어 확인하세요.");
}

TEST(DesktopNotifier, AHungServiceDoesNotHoldTheCaller) {
  testing::NotificationStub stub(testing::StubAnswers::Never);
  ASSERT_TRUE(stub.owns());
  DesktopNotifier notifier("vostal", "com.vostal.sync");
  // Three in a row from one thread, as a worker reporting one status after another would.
  auto calls = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i)
      if (!notifier.notify("vostal", "note " + std::to_string(i))) return false;
    return true;
  });
  // Waiting for the answers would take the bus's own time limit (25 s) per call.
  ASSERT_EQ(calls.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(calls.get());
  ASSERT_TRUE(stub.wait_for(3));
  EXPECT_EQ(stub.sent()[2].body, "note 2");
}

TEST(DesktopNotifier, WithoutAServiceTheCallFails) {
  DesktopNotifier notifier("vostal", "com.vostal.sync");
  auto sent = notifier.notify("vostal", "nobody listens");
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sync_error_text(sent.error()).empty());
}

}  // namespace
}  // namespace vostal::shell
