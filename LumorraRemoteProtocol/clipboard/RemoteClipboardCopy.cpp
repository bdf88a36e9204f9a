/*
 * Supplies the clipboard feature's user-visible wording in English or simplified Chinese. Fixed
 * labels come straight from pick, while notice visits a session event with Notices and may decide
 * that nothing should be shown.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCopy.h"

namespace lumorra::protocol {

namespace {

using Event = RemoteClipboardEvent;
using Notice = std::optional<std::string_view>;

// Returns one of the views it was given. The callers here pass string literals, so the results
// stay valid for the whole run of the program.
std::string_view pick(RemoteChineseFlag chinese, std::string_view english, std::string_view simplified) noexcept {
    return chinese.value ? simplified : english;
}

// One overload per event kind, so a new kind needs a decision here; an empty result means the user
// is shown nothing.
struct Notices {
    RemoteChineseFlag chinese;
    bool localIsPhone;

    Notice operator()(const Event::Availability&) const { return std::nullopt; }
    Notice operator()(const Event::Received&) const { return pick(chinese, "Copied from computer", "已同步电脑剪贴板"); }
    Notice operator()(const Event::ReceiveFailed& e) const {
        // Sync being switched off is not presented as a failure.
        if (e.reason == RemoteClipboardReason::disabled()) return std::nullopt;
        if (localIsPhone) return pick(chinese, "Couldn't update phone clipboard", "无法写入手机剪贴板");
        return pick(chinese, "Couldn't update this Mac's clipboard", "无法写入本机剪贴板");
    }
    Notice operator()(const Event::Delivered& e) const {
        // Automatic syncs succeed silently; only a send the user asked for is confirmed.
        if (!e.explicit_) return std::nullopt;
        return pick(chinese, "Copied to computer clipboard", "已复制到电脑剪贴板");
    }
    Notice operator()(const Event::SendFailed& e) const {
        // Only an oversized content has its own wording. The other reasons, such as a time-out or
        // a superseded transfer, share the general text, and explicit_ is not consulted, so failed
        // automatic sends are shown as well.
        if (e.reason == RemoteClipboardReason::tooLarge()) return pick(chinese, "Too large to send", "内容过大，无法发送");
        return pick(chinese, "Couldn't send to computer", "发送到电脑失败");
    }
    Notice operator()(const Event::PeerSkipped&) const {
        return pick(chinese, "Computer clipboard is too large to sync", "电脑剪贴板内容过大，未同步");
    }
};

}  // namespace

std::string_view RemoteClipboardCopy::toggleTitle(RemoteChineseFlag chinese) noexcept {
    return pick(chinese, "Sync clipboard", "同步剪贴板");
}

std::string_view RemoteClipboardCopy::toggleSubtitle(RemoteChineseFlag chinese) noexcept {
    return pick(chinese, "Sync copied text and images between computer and phone", "电脑和手机之间同步复制的文字和图片");
}

std::string_view RemoteClipboardCopy::pasteButton(RemoteChineseFlag chinese) noexcept {
    return pick(chinese, "Paste to computer", "粘贴到电脑");
}

std::string_view RemoteClipboardCopy::sending(RemoteChineseFlag chinese) noexcept {
    return pick(chinese, "Sending to computer\u2026", "正在发送到电脑\u2026");
}

std::string_view RemoteClipboardCopy::empty(RemoteChineseFlag chinese) noexcept {
    return pick(chinese, "Clipboard is empty", "剪贴板为空");
}

std::optional<std::string_view> RemoteClipboardCopy::notice(const RemoteClipboardEvent& event, RemoteChineseFlag chinese,
                                                            bool localIsPhone) {
    return std::visit(Notices{chinese, localIsPhone}, event.value);
}

}  // namespace lumorra::protocol
