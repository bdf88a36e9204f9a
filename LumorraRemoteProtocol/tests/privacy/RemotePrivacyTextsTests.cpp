#include "LumorraRemoteProtocol/privacy/RemotePrivacyNotice.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyPill.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySheetCopy.h"

#include <gtest/gtest.h>

#include <set>

namespace lumorra::protocol {
namespace {

using Pill = RemotePrivacyPill;
using Kind = RemotePrivacyNotice::Kind;
using Style = RemotePrivacyPillStyle;

constexpr Pill kAllPills[] = {Pill::unsupported, Pill::unknown, Pill::awaiting, Pill::stateMissing, Pill::turningOn,
                              Pill::turningOff,  Pill::on,      Pill::off,      Pill::failed};

TEST(RemotePrivacyPill, Attributes) {
    const struct {
        Pill pill;
        const char* name;
        Style style;
        bool progress;
        const char* image;
    } cases[] = {
        {Pill::unsupported, "unsupported", Style::muted, false, "eye"},
        {Pill::unknown, "unknown", Style::muted, false, "eye"},
        {Pill::awaiting, "awaiting", Style::plain, true, "eye"},
        {Pill::stateMissing, "stateMissing", Style::muted, false, "exclamationmark.circle"},
        {Pill::turningOn, "turningOn", Style::plain, true, "eye"},
        {Pill::turningOff, "turningOff", Style::plain, true, "eye"},
        {Pill::on, "on", Style::filled, false, "eye.slash.fill"},
        {Pill::off, "off", Style::plain, false, "eye"},
        {Pill::failed, "failed", Style::warning, false, "exclamationmark.triangle.fill"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWireText(c.pill), c.name);
        EXPECT_EQ(style(c.pill), c.style) << c.name;
        EXPECT_EQ(showsProgress(c.pill), c.progress) << c.name;
        EXPECT_EQ(isEnabled(c.pill), !c.progress) << c.name;
        EXPECT_EQ(systemImage(c.pill), c.image) << c.name;
    }
    EXPECT_EQ(toWireText(Style::warning), "warning");
}

TEST(RemotePrivacyPill, Texts) {
    const struct {
        Pill pill;
        bool chinese;
        const char* title;
        const char* label;
        const char* hint;
    } cases[] = {
        {Pill::on, false, "Privacy on", "Host privacy screen, On", "Tap to turn off. Touch and hold for security settings"},
        {Pill::off, false, "Privacy", "Host privacy screen, Off", "Tap to turn on. Touch and hold for security settings"},
        {Pill::awaiting, false, "Privacy", "Host privacy screen, Loading", "Touch and hold for security settings"},
        {Pill::unsupported, false, "Privacy", "Host privacy screen, Not supported on this computer",
         "Tap for details. Touch and hold for security settings"},
        {Pill::failed, false, "Privacy failed", "Host privacy screen, Not in effect",
         "Tap to retry. Touch and hold for security settings"},
        {Pill::turningOff, false, "Turning off", "Host privacy screen, Turning off", "Touch and hold for security settings"},
        {Pill::on, true, "防窥中", "被控端防窥，已开启", "点按关闭，长按打开安全设置"},
        {Pill::awaiting, true, "防窥", "被控端防窥，正在读取", "长按打开安全设置"},
        {Pill::unknown, true, "防窥", "被控端防窥，暂时无法确认", "点按重新确认，长按打开安全设置"},
        {Pill::stateMissing, true, "防窥", "被控端防窥，未收到电脑状态", "点按重试，长按打开安全设置"},
        {Pill::turningOn, true, "开启中", "被控端防窥，开启中", "长按打开安全设置"},
        {Pill::failed, true, "防窥失效", "被控端防窥，失效", "点按重试，长按打开安全设置"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(title(c.pill, c.chinese), c.title) << toWireText(c.pill) << c.chinese;
        EXPECT_EQ(accessibilityLabel(c.pill, c.chinese), c.label) << toWireText(c.pill) << c.chinese;
        EXPECT_EQ(accessibilityHint(c.pill, c.chinese), c.hint) << toWireText(c.pill) << c.chinese;
    }
}

TEST(RemotePrivacyNotice, TextsAndPlatformWording) {
    const std::optional<std::string_view> noPlatform;
    const struct {
        Kind kind;
        std::optional<std::string_view> platform;
        const char* english;
        const char* chinese;
    } cases[] = {
        {Kind::turnedOff, "macOS", "Privacy screen off. The computer screen is visible", "已关闭防窥，电脑屏幕已亮"},
        {Kind::captureExclusionUnavailable, noPlatform,
         "This computer can't use the privacy screen right now (capture can't exclude it)",
         "这台电脑当前无法防窥（画面采集不支持遮挡）"},
        {Kind::lockOnEndUnconfirmed, "windows", "Screen lock was not confirmed. The computer screen remains covered.",
         "结束锁屏未确认，电脑仍保持防窥遮挡"},
        {Kind::noResponse, noPlatform, "The computer didn't respond. Try again", "电脑未响应防窥设置，请重试"},
        {Kind::updateRequired, " MacOS\n", "Update Lumorra on the Mac to use the privacy screen",
         "Mac 上的 Lumorra 需要更新后才能防窥"},
        {Kind::updateRequired, "windows", "Privacy screen is not supported on this computer.", "这台电脑暂不支持防窥。"},
        {Kind::updateRequired, "mac", "Privacy screen is not supported on this computer.", "这台电脑暂不支持防窥。"},
        {Kind::updateRequired, noPlatform, "Privacy screen is not supported on this computer.", "这台电脑暂不支持防窥。"},
    };
    for (const auto& c : cases) {
        const RemotePrivacyNotice notice{c.kind};
        EXPECT_EQ(notice.text(false, c.platform), c.english) << toWireText(c.kind);
        EXPECT_EQ(notice.text(true, c.platform), c.chinese) << toWireText(c.kind);
    }
    EXPECT_EQ(RemotePrivacyNotice::undoTitle(false), "Undo");
    EXPECT_EQ(RemotePrivacyNotice::undoTitle(true), "撤销");
}

TEST(RemotePrivacyNotice, EveryKindHasItsOwnTextsInBothLanguages) {
    std::set<std::string_view> names, english, chinese;
    const Kind kinds[] = {Kind::turnedOff,        Kind::releasedLocally, Kind::captureExclusionUnavailable,
                          Kind::displayUncovered, Kind::lockOnEndUnconfirmed, Kind::muteUnavailable,
                          Kind::updateRequired,   Kind::supportUnknown,  Kind::controlNotReady,
                          Kind::noResponse};
    for (Kind kind : kinds) {
        names.insert(toWireText(kind));
        english.insert(RemotePrivacyNotice{kind}.text(false, std::nullopt));
        chinese.insert(RemotePrivacyNotice{kind}.text(true, std::nullopt));
    }
    EXPECT_EQ(names.size(), std::size(kinds));
    EXPECT_EQ(english.size(), std::size(kinds));
    EXPECT_EQ(chinese.size(), std::size(kinds));
    for (Pill pill : kAllPills) EXPECT_NE(title(pill, true), title(pill, false));
}

TEST(RemotePrivacySheetCopy, Texts) {
    namespace Copy = RemotePrivacySheetCopy;
    EXPECT_EQ(Copy::title(false), "Security");
    EXPECT_EQ(Copy::title(true), "安全");
    EXPECT_EQ(Copy::screen(true), "被控端防窥");
    EXPECT_EQ(Copy::mute(false), "Mute the host");
    EXPECT_EQ(Copy::lockOnEnd(false), "Lock this computer when the session ends");
    EXPECT_EQ(Copy::remembered(true), "设置会记住，下次连接这台电脑时沿用");
    EXPECT_EQ(Copy::done(true), "完成");
    EXPECT_EQ(Copy::open(false), "Security Settings");
    EXPECT_EQ(Copy::mutedActual(false, true), "Computer is muted");
    EXPECT_EQ(Copy::mutedActual(true, false), "电脑未静音");

    EXPECT_EQ(Copy::localRelease(false, "macos"),
              "Press the release shortcut on the Mac (default ⌃⌥⌘P) to turn the privacy screen off locally");
    EXPECT_EQ(Copy::localRelease(true, "macOS"), "在 Mac 上按解除防窥快捷键（默认 ⌃⌥⌘P）可本地解除");
    EXPECT_EQ(Copy::localRelease(false, "linux"), "Check privacy screen settings in Lumorra on the controlled computer.");
    EXPECT_EQ(Copy::localRelease(true, std::nullopt), "请在被控电脑的 Lumorra 中检查防窥设置。");
}

}  // namespace
}  // namespace lumorra::protocol
