/*
 * Maps host reasons to notice kinds, and kinds to their names and texts in two languages. One
 * table serves both: reasons are found by scanning it, names and texts by using the kind as an
 * index. The wording for a Mac that needs an update and the undo title stand outside the table.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacyNotice.h"

#include "LumorraRemoteProtocol/privacy/RemotePrivacyReason.h"
#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include "text/BilingualText.h"

#include <array>
#include <cstddef>

namespace lumorra::protocol {

namespace {

using Kind = RemotePrivacyNotice::Kind;
using detail::BilingualText;

struct KindFacts {
    Kind kind;
    std::string_view name;
    std::string_view reason;  // the host reason that raises it; empty for the controller's own notices
    BilingualText text;
};

// In declaration order of the kinds. `updateRequired` holds its wording for a host other than a Mac.
constexpr std::array<KindFacts, 10> kKinds{{
    {Kind::turnedOff, "turnedOff", "", {"Privacy screen off. The computer screen is visible", "已关闭防窥，电脑屏幕已亮"}},
    {Kind::releasedLocally, "releasedLocally", RemotePrivacyReason::releasedLocally,
     {"Privacy screen was turned off on the computer", "电脑本地已解除防窥"}},
    {Kind::captureExclusionUnavailable, "captureExclusionUnavailable", RemotePrivacyReason::captureExclusionUnavailable,
     {"This computer can't use the privacy screen right now (capture can't exclude it)",
      "这台电脑当前无法防窥（画面采集不支持遮挡）"}},
    {Kind::displayUncovered, "displayUncovered", RemotePrivacyReason::displayUncovered,
     {"A display isn't covered. Tap to retry", "有显示器未被遮挡，点按重试"}},
    {Kind::lockOnEndUnconfirmed, "lockOnEndUnconfirmed", RemotePrivacyReason::lockOnEndUnconfirmed,
     {"Screen lock was not confirmed. The computer screen remains covered.", "结束锁屏未确认，电脑仍保持防窥遮挡"}},
    {Kind::muteUnavailable, "muteUnavailable", RemotePrivacyReason::muteUnavailable,
     {"The computer couldn't be muted", "电脑无法静音"}},
    {Kind::updateRequired, "updateRequired", "",
     {"Privacy screen is not supported on this computer.", "这台电脑暂不支持防窥。"}},
    {Kind::supportUnknown, "supportUnknown", "",
     {"Couldn't confirm privacy screen support. Try again shortly", "暂时无法确认这台电脑是否支持防窥，请稍后再试"}},
    {Kind::controlNotReady, "controlNotReady", "",
     {"Control connection is not ready. Try again shortly", "控制连接暂未就绪，请稍后再试"}},
    {Kind::noResponse, "noResponse", "", {"The computer didn't respond. Try again", "电脑未响应防窥设置，请重试"}},
}};

// Each row must sit at the index equal to its kind's value, because facts indexes by kind.
// Swapping two rows would give each notice the other's text, so the assertion stops the build
// instead. It looks only at rows that exist, so a new kind needs its row added here as well.
constexpr bool inDeclarationOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(inDeclarationOrder());

constexpr BilingualText kUpdateOnMac{"Update Lumorra on the Mac to use the privacy screen",
                                     "Mac 上的 Lumorra 需要更新后才能防窥"};
constexpr BilingualText kUndo{"Undo", "撤销"};

// There is no range check, so the kind must be one of those with a row.
const KindFacts& facts(Kind kind) noexcept { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::optional<RemotePrivacyNotice> RemotePrivacyNotice::forReason(const std::optional<std::string_view>& reason) {
    // An empty reason has to be turned away before the scan: the controller's own notices have an
    // empty reason in the table, so it would match the first row, turnedOff.
    if (!reason || reason->empty()) return std::nullopt;
    for (const KindFacts& entry : kKinds)
        if (entry.reason == *reason) return RemotePrivacyNotice{entry.kind};
    // A reason that no row carries raises no notice.
    return std::nullopt;
}

std::string_view RemotePrivacyNotice::text(RemoteChineseFlag chinese, const std::optional<std::string_view>& platform) const {
    // The platform matters for this kind alone: a Mac is told to update, any other host gets the
    // table's wording that the feature is not supported.
    if (kind == Kind::updateRequired && remoteTargetPlatform(platform) == RemoteTargetPlatform::macOS)
        return kUpdateOnMac.in(chinese);
    return facts(kind).text.in(chinese);
}

std::string_view RemotePrivacyNotice::undoTitle(RemoteChineseFlag chinese) noexcept { return kUndo.in(chinese); }

std::string_view toWireText(Kind kind) noexcept { return facts(kind).name; }

}  // namespace lumorra::protocol
