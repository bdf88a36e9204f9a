/*
 * Checks the status line shown for a computer in the roster, in English and in simplified Chinese.
 * Some kinds take their text from the shared catalogue through a key and others have fixed texts
 * of their own. The second argument of status chooses the language, and the third says whether the
 * computer is online, if that is known.
 */
#include "LumorraRemoteProtocol/agent/RemoteComputerRosterCopy.h"

#include "LumorraRemoteProtocol/text/RemoteL10n.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Kind = RemoteComputerRosterKind;
using Key = RemoteL10n::Key;

TEST(RemoteComputerRosterCopy, CatalogueKindsUseTheirKeys) {
    // Offline is the kind whose text depends on computerOnline, with one key each for true, false
    // and unknown.
    const struct {
        Kind kind;
        std::optional<bool> computerOnline;
        Key key;
    } cases[] = {
        {Kind::ready, std::nullopt, Key::ready},
        {Kind::statusUnavailable, true, Key::remoteStatusUnknown},
        {Kind::preparing, std::nullopt, Key::remoteStatusPreparing},
        {Kind::needsPermission, false, Key::remoteStatusPermission},
        {Kind::restartRequired, std::nullopt, Key::remoteStatusRestart},
        {Kind::offline, true, Key::statusOnlineTitle},
        {Kind::offline, false, Key::statusOfflineTitle},
        {Kind::offline, std::nullopt, Key::remoteStatusOffline},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteComputerRosterCopy::status(c.kind, false, c.computerOnline), RemoteL10n::text(c.key, "en"))
            << RemoteL10n::rawValue(c.key);
        EXPECT_EQ(RemoteComputerRosterCopy::status(c.kind, true, c.computerOnline), RemoteL10n::text(c.key, "zh-Hans"))
            << RemoteL10n::rawValue(c.key);
    }
    // The loop compares with the catalogue itself and would not notice a changed text there, so
    // these two lines compare with literal wording.
    EXPECT_EQ(RemoteComputerRosterCopy::status(Kind::offline, false, std::nullopt), "Remote control not connected");
    EXPECT_EQ(RemoteComputerRosterCopy::status(Kind::offline, true, false), "电脑离线");
}

TEST(RemoteComputerRosterCopy, FixedTextsInBothLanguages) {
    const struct {
        Kind kind;
        std::string_view en, zhHans;
    } cases[] = {
        {Kind::busy, "Being controlled", "正在被控制"},
        {Kind::ownedSession, "Controlling", "正在控制"},
        {Kind::pictureUnavailable, "Desktop viewing isn\u2019t available yet", "桌面画面还不能打开"},
        {Kind::unknownUntilEnrolled, "Linking this Mac", "正在连接这台 Mac"},
    };
    for (const auto& c : cases) {
        // The fixed texts must be the same whether the online state is unknown or true.
        for (std::optional<bool> online : {std::optional<bool>{}, std::optional<bool>{true}}) {
            EXPECT_EQ(RemoteComputerRosterCopy::status(c.kind, false, online), c.en);
            EXPECT_EQ(RemoteComputerRosterCopy::status(c.kind, true, online), c.zhHans);
        }
    }
}

}  // namespace
}  // namespace lumorra::protocol
