/*
 * Supplies the fixed texts of the security sheet, each as an English and Chinese pair from which a
 * flag picks one. Most depend on the language alone; the hint on local release also depends on the
 * host's platform, and the mute status on whether the computer is muted.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacySheetCopy.h"

#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include "text/BilingualText.h"

namespace lumorra::protocol::RemotePrivacySheetCopy {

namespace {
using detail::BilingualText;

constexpr BilingualText kTitle{"Security", "安全"};
constexpr BilingualText kScreen{"Host privacy screen", "被控端防窥"};
constexpr BilingualText kMute{"Mute the host", "被控端静音"};
constexpr BilingualText kLockOnEnd{"Lock this computer when the session ends", "远程结束后锁定这台电脑"};
constexpr BilingualText kRemembered{"These settings are remembered for the next session with this computer",
                                    "设置会记住，下次连接这台电脑时沿用"};
// The default shortcut is spelled out in both languages, so a change of that default means editing
// both texts.
constexpr BilingualText kLocalReleaseOnMac{
    "Press the release shortcut on the Mac (default ⌃⌥⌘P) to turn the privacy screen off locally",
    "在 Mac 上按解除防窥快捷键（默认 ⌃⌥⌘P）可本地解除"};
constexpr BilingualText kLocalReleaseElsewhere{"Check privacy screen settings in Lumorra on the controlled computer.",
                                               "请在被控电脑的 Lumorra 中检查防窥设置。"};
constexpr BilingualText kDone{"Done", "完成"};
constexpr BilingualText kOpen{"Security Settings", "安全设置"};
// These two state the actual condition of the computer, whereas kMute above labels the setting.
constexpr BilingualText kMuted{"Computer is muted", "电脑已静音"};
constexpr BilingualText kNotMuted{"Computer is not muted", "电脑未静音"};
}  // namespace

std::string_view title(RemoteChineseFlag chinese) noexcept { return kTitle.in(chinese); }
std::string_view screen(RemoteChineseFlag chinese) noexcept { return kScreen.in(chinese); }
std::string_view mute(RemoteChineseFlag chinese) noexcept { return kMute.in(chinese); }
std::string_view lockOnEnd(RemoteChineseFlag chinese) noexcept { return kLockOnEnd.in(chinese); }
std::string_view remembered(RemoteChineseFlag chinese) noexcept { return kRemembered.in(chinese); }

std::string_view localRelease(RemoteChineseFlag chinese, const std::optional<std::string_view>& platform) {
    // Whatever does not resolve to macOS gets the general text, which names no shortcut because
    // the one above applies to the Mac.
    const bool mac = remoteTargetPlatform(platform) == RemoteTargetPlatform::macOS;
    return (mac ? kLocalReleaseOnMac : kLocalReleaseElsewhere).in(chinese);
}

std::string_view done(RemoteChineseFlag chinese) noexcept { return kDone.in(chinese); }
std::string_view open(RemoteChineseFlag chinese) noexcept { return kOpen.in(chinese); }
std::string_view mutedActual(RemoteChineseFlag chinese, bool muted) noexcept { return (muted ? kMuted : kNotMuted).in(chinese); }

}  // namespace lumorra::protocol::RemotePrivacySheetCopy
