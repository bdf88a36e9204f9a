/*
 * Pins the notification categories as a whole, in their order and with identifiers, button titles
 * and options, first in English and then in German.
 */
#include "notifications/MacNotificationCategories.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(MacNotificationCategoriesTest, TheFourCategoriesWithTheirButtons) {
    using platform::NotificationActionOption;
    // Options combine as bits. Because both are constants, foreground | destructive, which is an
    // int, can still narrow inside the braces below.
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

    // The titles follow the language, each from its own catalogue.
    std::vector<platform::NotificationCategory> german = expected;
    // Just the titles are replaced in the copy, so an identifier, an option or an order that
    // changed with the language would fail the comparison.
    german[0].actions[0].title = "Im Finder anzeigen";
    german[1].actions[0].title = "Aktivit\u00e4t";
    german[1].actions[1].title = "Das war ich nicht";
    german[2].actions[0].title = "Ich habe es neu installiert \u2013 dem neuen Schl\u00fcssel vertrauen";
    german[3].actions[0].title = "Das war ich";
    german[3].actions[1].title = "Das war ich nicht";
    EXPECT_EQ(MacNotificationCategories::all("de"), german);
}

}  // namespace
}  // namespace lumorra::mackit
