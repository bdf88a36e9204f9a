#include "MacNotificationCategories.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(MacNotificationCategoriesTest, TheFourCategoriesWithTheirButtons) {
    using platform::NotificationActionOption;
    constexpr auto foreground = static_cast<std::uint8_t>(NotificationActionOption::foreground);
    constexpr auto destructive = static_cast<std::uint8_t>(NotificationActionOption::destructive);
    const std::vector<platform::NotificationCategory> expected{
        {"lumorra.fileTransfer.finished", {{"lumorra.fileTransfer.reveal", "Show in Finder", foreground}}},
        {"lumorra.firstUse",
         {{"lumorra.firstUse.view", "Activity", foreground},
          {"lumorra.firstUse.notMe", "Not Me", foreground | destructive}}},
        {"lumorra.network.keyChanged", {{"lumorra.network.trustKey", "I reinstalled it \u2014 trust the new key", 0}}},
        {"lumorra.security",
         {{"lumorra.security.me", "It's Me", 0}, {"lumorra.security.notMe", "Not Me", foreground | destructive}}},
    };
    EXPECT_EQ(MacNotificationCategories::all("en"), expected);
    EXPECT_NE(MacNotificationCategories::all("de")[0].actions[0].title, "Show in Finder");
}

}  // namespace
}  // namespace lumorra::mackit
