#include "notifications/MacSecurityNotificationPolicy.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <memory>

namespace lumorra::mackit {
namespace {

// The system time zone, pinned to UTC while a test runs.
class MacSecurityNotificationPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_.reset(icu::TimeZone::createDefault());
        icu::TimeZone::setDefault(*icu::TimeZone::getGMT());
    }
    void TearDown() override { icu::TimeZone::setDefault(*saved_); }

private:
    std::unique_ptr<icu::TimeZone> saved_;
};

constexpr double kAt = 1767225600000.0 + (13 * 60 + 5) * 60000.0;  // 2026-01-01 13:05 UTC

MacSecurityEvent event(std::string kind, std::optional<MacSecurityEvent::Device> device = std::nullopt,
                       std::optional<std::string> verdict = std::nullopt) {
    return {"e1", std::move(kind), std::move(device), kAt, std::move(verdict)};
}

MacSecurityEvent::Device device(std::optional<std::string> name, std::optional<std::string> platform) {
    return {std::nullopt, std::move(name), std::move(platform), std::nullopt};
}

TEST_F(MacSecurityNotificationPolicyTest, ContentByKind) {
    const std::string time = "Jan 1, 13:05";
    const struct {
        MacSecurityEvent event;
        MacSecurityNotification expected;
    } cases[] = {
        {event("new_device_login", device("  ", "WIN32")),
         {"e1", "A new device signed in to your Lumorra account", "Windows PC \u00B7 " + time, true, "Windows PC"}},
        {event("new_device_login", device(" Pad\n", "iPadOS"), "me"),
         {"e1", "A new device signed in to your Lumorra account", "iPhone \u201CPad\u201D \u00B7 " + time, false,
          "Pad"}},
        {event("new_device_login"),
         {"e1", "A new device signed in to your Lumorra account", "Device \u00B7 " + time, true, "Device"}},
        {event("access_off", device(std::nullopt, "mac")),
         {"e1", "Account & Security", "Turned off Computer Link \u00B7  \u00B7 " + time, false, std::nullopt}},
        {event("unknown_kind", device("Pad", "ios")), {"e1", "Account & Security", time, false, "Pad"}},
        {event("New_Device_Login"), {"e1", "Account & Security", time, false, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacSecurityNotificationPolicy::content(c.event, "en"), c.expected) << c.event.kind;
}

TEST_F(MacSecurityNotificationPolicyTest, DeviceNamesFillTheTexts) {
    const auto body = [](std::string kind, std::optional<std::string> name) {
        return MacSecurityNotificationPolicy::content(event(std::move(kind), device(std::move(name), "Android")), "en")
            .body;
    };
    EXPECT_NE(body("access_on", "Pixel").find("Pixel"), std::string::npos);
    EXPECT_NE(body("device_removed", std::nullopt).find("Android"), std::string::npos);
    EXPECT_EQ(MacSecurityNotificationPolicy::time(kAt, "de"), "1. Jan., 13:05");
}

TEST(MacSecurityEventTest, ValidIds) {
    EXPECT_TRUE(MacSecurityEvent::isValidId("aZ09_-"));
    EXPECT_TRUE(MacSecurityEvent::isValidId(std::string(128, 'a')));
    for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("\xC3\xA9")}) {
        EXPECT_FALSE(MacSecurityEvent::isValidId(id)) << id;
    }
}

}  // namespace
}  // namespace lumorra::mackit
