/*
 * Checks the English and Chinese wording for the clipboard feature, both the fixed labels and the
 * notice chosen for an event. A notice depends on the event, the language flag and whether the
 * local device is a phone; no value means that the user is shown nothing.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCopy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Event = RemoteClipboardEvent;
using Reason = RemoteClipboardReason;

TEST(RemoteClipboardCopy, FixedTexts) {
    const struct {
        // A pointer to the label function, so one loop can call each with the flag off for English
        // and on for Chinese.
        std::string_view (*text)(RemoteChineseFlag) noexcept;
        std::string_view english;
        std::string_view chinese;
    } cases[] = {
        {RemoteClipboardCopy::toggleTitle, "Sync clipboard", "同步剪贴板"},
        {RemoteClipboardCopy::toggleSubtitle, "Sync copied text and images between computer and phone",
         "电脑和手机之间同步复制的文字和图片"},
        {RemoteClipboardCopy::pasteButton, "Paste to computer", "粘贴到电脑"},
        {RemoteClipboardCopy::sending, "Sending to computer\u2026", "正在发送到电脑\u2026"},
        {RemoteClipboardCopy::empty, "Clipboard is empty", "剪贴板为空"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text(false), c.english);
        EXPECT_EQ(c.text(true), c.chinese);
    }
}

TEST(RemoteClipboardCopy, Notices) {
    using Notice = std::optional<std::string_view>;
    // Silent cases are availability changes, refusals while sync is off, and automatic deliveries;
    // a delivery the user asked for does get a notice. A failed receive names the phone or the
    // Mac, depending on localIsPhone, and write failure and hash mismatch share that wording.
    // Among send failures, too large has its own text.
    const struct {
        const char* name;
        Event event;
        bool localIsPhone;
        Notice english;
        Notice chinese;
    } cases[] = {
        {"availability", {Event::Availability{true}}, true, std::nullopt, std::nullopt},
        {"received", {Event::Received{"public.png", 3}}, true, "Copied from computer", "已同步电脑剪贴板"},
        {"refused while off", {Event::ReceiveFailed{Reason::disabled()}}, true, std::nullopt, std::nullopt},
        {"write failed on a phone", {Event::ReceiveFailed{Reason::writeFailed()}}, true,
         "Couldn't update phone clipboard", "无法写入手机剪贴板"},
        {"hash mismatch on a Mac", {Event::ReceiveFailed{Reason::hashMismatch()}}, false,
         "Couldn't update this Mac's clipboard", "无法写入本机剪贴板"},
        {"automatic delivery", {Event::Delivered{"c", false}}, true, std::nullopt, std::nullopt},
        {"explicit delivery", {Event::Delivered{"c", true}}, false, "Copied to computer clipboard", "已复制到电脑剪贴板"},
        {"too large", {Event::SendFailed{std::nullopt, Reason::tooLarge(), true}}, true, "Too large to send",
         "内容过大，无法发送"},
        {"timed out", {Event::SendFailed{"c", Reason::timeout(), false}}, true, "Couldn't send to computer",
         "发送到电脑失败"},
        {"peer skipped", {Event::PeerSkipped{"public.png", 9, Reason::tooLarge()}}, false,
         "Computer clipboard is too large to sync", "电脑剪贴板内容过大，未同步"},
    };
    for (const auto& c : cases) {
        // Both languages are checked per event, so a notice can't be silent in one and shown in
        // the other.
        EXPECT_EQ(RemoteClipboardCopy::notice(c.event, false, c.localIsPhone), c.english) << c.name;
        EXPECT_EQ(RemoteClipboardCopy::notice(c.event, true, c.localIsPhone), c.chinese) << c.name;
    }
}

}  // namespace
}  // namespace lumorra::protocol
