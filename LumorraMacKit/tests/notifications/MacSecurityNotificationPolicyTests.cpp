/*
 * Checks how an account security event becomes the title, body and device name of a notice. The
 * event and device builders fix the id and the time, so a table row states just the kind, the
 * device and the verdict. Times are formatted in ICU's default zone, which is process-wide state;
 * the fixture sets it for a test and puts the old one back. The id check at the end doesn't depend
 * on the zone and runs without the fixture.
 */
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
        // createDefault hands over a copy that the caller owns, so it stays valid when the default
        // is replaced; getGMT returns a shared object that must not be deleted.
        saved_.reset(icu::TimeZone::createDefault());
        icu::TimeZone::setDefault(*icu::TimeZone::getGMT());
    }
    // Runs even when a test fails, so a changed zone can't leak into the next one.
    void TearDown() override { icu::TimeZone::setDefault(*saved_); }

private:
    std::unique_ptr<icu::TimeZone> saved_;
};

// In milliseconds: 13 * 60 + 5 = 785 minutes are 47100000 ms on top of midnight.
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
    // For a new login a blank name falls back to a label made from the platform, so WIN32 gives
    // Windows PC both in the body and as the device name; a usable name is trimmed. The flag after
    // the body is true for a new login without a verdict and false once the verdict is me. Kinds
    // match by exact case: New_Device_Login is treated like an unknown kind, whose body is just
    // the time.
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

TEST_F(MacSecurityNotificationPolicyTest, PlainKindsAndDeviceTexts) {
    const std::string time = " \u00B7 Jan 1, 13:05";
    // A missing name still gets a platform label in the sentence, Mac or Android phone, but the
    // device name stays unset, unlike for a new login.
    const struct {
        MacSecurityEvent event;
        std::string body;
        std::optional<std::string> deviceName;
    } cases[] = {
        {event("mfa_recovered"),
         "Someone signed in with a recovery code: two-step verification was reset and Computer Link was turned off "
         "on every computer.",
         std::nullopt},
        {event("mfa_disabled"), "Two-step verification was turned off, and Computer Link was turned off on every computer.",
         std::nullopt},
        {event("kill_switch"), "Computer Link was turned off on every computer.", std::nullopt},
        {event("mfa_enrolled"), "Two-step verification was turned on for your account.", std::nullopt},
        {event("recovery_codes_regenerated"), "New recovery codes were generated; the old ones no longer work.",
         std::nullopt},
        {event("access_on", device("Studio", "MacOS")), "\u201CStudio\u201D turned on Computer Link (full access).",
         "Studio"},
        {event("access_on", device(std::nullopt, "MacOS")), "\u201CMac\u201D turned on Computer Link (full access).",
         std::nullopt},
        {event("device_removed", device(" Pixel ", "android")), "\u201CPixel\u201D was removed from your account.",
         "Pixel"},
        {event("device_removed", device(std::nullopt, "android")),
         "\u201CAndroid phone\u201D was removed from your account.", std::nullopt},
    };
    for (const auto& c : cases) {
        const MacSecurityNotification content = MacSecurityNotificationPolicy::content(c.event, "en");
        EXPECT_EQ(content, (MacSecurityNotification{"e1", "Account & Security", c.body + time, false, c.deviceName}))
            << c.event.kind;
    }
}

TEST_F(MacSecurityNotificationPolicyTest, TheTimeIsReadInTheDefaultZone) {
    std::unique_ptr<icu::TimeZone> tokyo(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    // setDefault copies the zone, so tokyo keeps its owner, and TearDown undoes the change. Tokyo
    // is nine hours ahead of UTC, so 13:05 becomes 22:05.
    icu::TimeZone::setDefault(*tokyo);
    EXPECT_EQ(MacSecurityNotificationPolicy::time(kAt, "en"), "Jan 1, 22:05");
    EXPECT_EQ(MacSecurityNotificationPolicy::content(event("kill_switch"), "en").body,
              "Computer Link was turned off on every computer. \u00B7 Jan 1, 22:05");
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
    // 129 characters is one more than the longest id accepted above. The last sample is a single
    // accented letter in UTF-8, two bytes outside ASCII.
    for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("\xC3\xA9")}) {
        EXPECT_FALSE(MacSecurityEvent::isValidId(id)) << id;
    }
}

}  // namespace
}  // namespace lumorra::mackit
