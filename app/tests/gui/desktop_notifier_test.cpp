// Notifications through libnotify reach the session's notification service with the title and
// body the application gives; without a service the port fails instead of pretending.
#include "desktop_notifier.h"

#include <gtest/gtest.h>

#include "notification_stub.h"

namespace vostal::shell {
namespace {

TEST(DesktopNotifier, SendsTitleAndBodyToTheService) {
  testing::NotificationStub stub;
  ASSERT_TRUE(stub.owns());
  DesktopNotifier notifier;
  auto sent = notifier.notify("vostal", "Files were removed. vostal is waiting for your answer.");
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(notifier.notify("vostal", "동기화가 멈췄습니다. vostal를 열어 확인하세요."));
  ASSERT_TRUE(stub.wait_for(2));
  auto got = stub.sent();
  EXPECT_EQ(got[0].app_name, "vostal");
  EXPECT_EQ(got[0].summary, "vostal");
  EXPECT_EQ(got[0].body, "Files were removed. vostal is waiting for your answer.");
  EXPECT_EQ(got[1].body, "동기화가 멈췄습니다. vostal를 열어 확인하세요.");
}

TEST(DesktopNotifier, WithoutAServiceTheCallFails) {
  DesktopNotifier notifier;
  auto sent = notifier.notify("vostal", "nobody listens");
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().empty());
}

}  // namespace
}  // namespace vostal::shell
