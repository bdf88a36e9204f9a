/*
 * Turns a roster kind, as assigned by RemoteComputerRosterPolicy, into its label in English or
 * Simplified Chinese. Some labels come from RemoteL10n under the locale derived from the flag, and
 * the rest are written here and chosen by fixed.
 */
#include "LumorraRemoteProtocol/agent/RemoteComputerRosterCopy.h"

#include "LumorraRemoteProtocol/text/LumorraLocale.h"
#include "LumorraRemoteProtocol/text/RemoteL10n.h"

namespace lumorra::protocol {

namespace {

using Key = RemoteL10n::Key;
using Kind = RemoteComputerRosterKind;

std::string fixed(bool chinese, std::string_view english, std::string_view simplifiedChinese) {
    return std::string(chinese ? simplifiedChinese : english);
}

}  // namespace

std::string RemoteComputerRosterCopy::status(RemoteComputerRosterKind kind, bool chinese,
                                             std::optional<bool> computerOnline) {
    const std::string_view locale = LumorraLocale::legacyLanguage(chinese);
    switch (kind) {
    case Kind::ready: return RemoteL10n::text(Key::ready, locale);
    case Kind::statusUnavailable: return RemoteL10n::text(Key::remoteStatusUnknown, locale);
    case Kind::preparing: return RemoteL10n::text(Key::remoteStatusPreparing, locale);
    case Kind::needsPermission: return RemoteL10n::text(Key::remoteStatusPermission, locale);
    case Kind::restartRequired: return RemoteL10n::text(Key::remoteStatusRestart, locale);
    case Kind::offline:
        // Only this kind looks at computerOnline. No value gives the general offline status, while
        // true and false pick the online or offline title, so an offline kind can still read as
        // online.
        if (!computerOnline) return RemoteL10n::text(Key::remoteStatusOffline, locale);
        return RemoteL10n::text(*computerOnline ? Key::statusOnlineTitle : Key::statusOfflineTitle, locale);
    case Kind::busy: return fixed(chinese, "Being controlled", "正在被控制");
    case Kind::ownedSession: return fixed(chinese, "Controlling", "正在控制");
    case Kind::pictureUnavailable: return fixed(chinese, "Desktop viewing isn’t available yet", "桌面画面还不能打开");
    // This kind takes the text after the switch, which also ensures that a value outside the enum
    // returns a label.
    case Kind::unknownUntilEnrolled: break;
    }
    return fixed(chinese, "Linking this Mac", "正在连接这台 Mac");
}

}  // namespace lumorra::protocol
