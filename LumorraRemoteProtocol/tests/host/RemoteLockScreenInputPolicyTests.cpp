#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Delivery = RemoteLockScreenInputDelivery;

TEST(RemoteLockScreenInputPolicy, ScreenIsLockedOnlyForTheBooleanTrue) {
    EXPECT_FALSE(RemoteLockScreenInputPolicy::isScreenLocked(std::nullopt));
    EXPECT_FALSE(RemoteLockScreenInputPolicy::isScreenLocked(RemoteSessionDictionary{}));
    EXPECT_FALSE(RemoteLockScreenInputPolicy::isScreenLocked(RemoteSessionDictionary{{"kCGSSessionOnConsoleKey", true}}));
    EXPECT_TRUE(RemoteLockScreenInputPolicy::isScreenLocked(
        RemoteSessionDictionary{{"CGSSessionScreenIsLocked", true}, {"kCGSSessionUserIDKey", std::int64_t{501}}}));
    EXPECT_FALSE(RemoteLockScreenInputPolicy::isScreenLocked(RemoteSessionDictionary{{"CGSSessionScreenIsLocked", false}}));
    for (const RemoteSessionDictionaryValue& notBoolean :
         {RemoteSessionDictionaryValue{std::int64_t{1}}, RemoteSessionDictionaryValue{1.0},
          RemoteSessionDictionaryValue{std::string("true")}}) {
        EXPECT_FALSE(RemoteLockScreenInputPolicy::isScreenLocked(
            RemoteSessionDictionary{{"CGSSessionScreenIsLocked", notBoolean}}));
    }
}

TEST(RemoteLockScreenInputPolicy, FirstLoginWindowProcessIsTheTarget) {
    const std::vector<RemoteRunningApplication> running{
        {std::nullopt, 90}, {"com.apple.Finder", 101}, {"com.apple.loginwindow", 123},
        {"com.apple.loginwindow", 456}, {"COM.APPLE.LOGINWINDOW", 7}};
    EXPECT_EQ(RemoteLockScreenInputPolicy::loginwindowProcessIdentifier(running), 123);
    EXPECT_EQ(RemoteLockScreenInputPolicy::loginwindowProcessIdentifier(
                  std::vector<RemoteRunningApplication>{{"COM.APPLE.LOGINWINDOW", 7}, {std::nullopt, 1}}),
              std::nullopt);
    EXPECT_EQ(RemoteLockScreenInputPolicy::loginwindowProcessIdentifier({}), std::nullopt);
}

TEST(RemoteLockScreenInputPolicy, InputGoesToTheLoginWindowOnlyWhileLocked) {
    EXPECT_EQ(RemoteLockScreenInputPolicy::delivery(true, 123), Delivery::loginwindow(123));
    EXPECT_EQ(RemoteLockScreenInputPolicy::delivery(true, 0), Delivery::hidTap());
    EXPECT_EQ(RemoteLockScreenInputPolicy::delivery(true, -1), Delivery::hidTap());
    EXPECT_EQ(RemoteLockScreenInputPolicy::delivery(true, std::nullopt), Delivery::hidTap());
    EXPECT_EQ(RemoteLockScreenInputPolicy::delivery(false, 123), Delivery::hidTap());
    EXPECT_NE(Delivery::loginwindow(123), Delivery::loginwindow(124));
}

}  // namespace
}  // namespace lumorra::protocol
