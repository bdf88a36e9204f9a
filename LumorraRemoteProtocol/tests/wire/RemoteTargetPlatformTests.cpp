/*
 * Checks three steps from a reported platform to a text for the user: parsing the platform name,
 * choosing setup guidance and explaining why input is unavailable. The expected texts come from
 * RemoteL10n by key, so the tables tie each case to a key rather than to its wording. The locale
 * is given as a tag or as a flag, where true stands for zh-Hans and false for en.
 */
#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include "LumorraRemoteProtocol/text/RemoteL10n.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Platform = RemoteTargetPlatform;
using Key = RemoteL10n::Key;

// The whole trimmed name has to match: "mac" and "windows10" stay unknown. The ideographic space
// U+3000 is trimmed like ASCII white space.
TEST(RemoteTargetPlatform, ParsesTrimmedLowerCasedNames) {
    const struct {
        std::optional<std::string_view> text;
        Platform platform;
    } cases[] = {
        {"macos", Platform::macOS},       {" MacOS ", Platform::macOS},   {"MACOS\u3000", Platform::macOS},
        {"Windows", Platform::windows},   {"LINUX\n", Platform::linux},   {"\t\r\nlinux", Platform::linux},
        {"mac", Platform::unknown},       {"mac os", Platform::unknown},  {"windows10", Platform::unknown},
        {"", Platform::unknown},          {std::nullopt, Platform::unknown},
        {"L\u0130NUX", Platform::unknown},  // İ lower-cases to "i" with a combining dot, not to "i"
    };
    for (const auto& c : cases)
        EXPECT_EQ(remoteTargetPlatform(c.text), c.platform) << std::string(c.text.value_or("<none>"));
}

// Linux has no guidance of its own and shares the general text with unknown platforms.
TEST(RemoteTargetPlatform, SetupGuidancePerPlatform) {
    const struct {
        Platform platform;
        Key key;
    } cases[] = {
        {Platform::macOS, Key::remoteStatusPermissionDetail},
        {Platform::windows, Key::setupWindows},
        {Platform::linux, Key::setupUnknown},
        {Platform::unknown, Key::setupUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setupGuidance(c.platform, "fr"), RemoteL10n::text(c.key, "fr"));
        EXPECT_EQ(setupGuidance(c.platform, true), RemoteL10n::text(c.key, "zh-Hans"));
        EXPECT_EQ(setupGuidance(c.platform, false), RemoteL10n::text(c.key, "en"));
    }
}

// Two reasons depend on the platform: accessibility_revoked has its own text on macOS, and
// input_desktop_unavailable on Windows; elsewhere both fall to the general text. Three different
// reasons share inputConnectionNotReady. Unlike platform names, reasons are matched with their
// case, so "Injection_Failed" gets the general text.
TEST(RemoteTargetPlatform, InputUnavailableTextsTakeTheFirstMatchingRow) {
    const struct {
        std::optional<std::string> reason;
        Platform platform;
        Key key;
    } cases[] = {
        {std::nullopt, Platform::macOS, Key::inputUnavailable},
        {"accessibility_revoked", Platform::macOS, Key::inputAccessibilityRevoked},
        {"accessibility_revoked", Platform::windows, Key::inputUnavailable},
        {"accessibility_revoked", Platform::unknown, Key::inputUnavailable},
        {"input_desktop_unavailable", Platform::windows, Key::inputWindowsDesktopUnavailable},
        {"input_desktop_unavailable", Platform::macOS, Key::inputUnavailable},
        {"input_desktop_unavailable", Platform::linux, Key::inputUnavailable},
        {"capture_unavailable", Platform::linux, Key::inputCaptureUnavailable},
        {"input_gate", Platform::macOS, Key::inputConnectionNotReady},
        {"channel_closed", Platform::windows, Key::inputConnectionNotReady},
        {"peer_lost", Platform::unknown, Key::inputConnectionNotReady},
        {"injection_failed", Platform::macOS, Key::inputInjectionFailed},
        {"Injection_Failed", Platform::macOS, Key::inputUnavailable},
        {"", Platform::macOS, Key::inputUnavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inputUnavailable(c.platform, c.reason, "en"), RemoteL10n::text(c.key, "en"))
            << c.reason.value_or("<none>");
        EXPECT_EQ(inputUnavailable(c.platform, c.reason, true), RemoteL10n::text(c.key, "zh-Hans"));
    }
    // The loop takes its expected texts from RemoteL10n, so a changed wording would pass there;
    // this literal pins one of them.
    EXPECT_EQ(inputUnavailable(Platform::macOS, "accessibility_revoked", "en"),
              "Restore Lumorra’s Accessibility permission on the Mac to control it.");
}

}  // namespace
}  // namespace lumorra::protocol
