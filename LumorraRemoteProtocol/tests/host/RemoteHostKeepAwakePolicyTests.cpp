/*
 * Tests how the keep-awake setting is stored as text and how it combines with the state of the
 * host into a level: off, standby or session. Strict parsing rejects an unknown text, while
 * resolving replaces it with the default mode. The resulting mode is then one of five inputs to a
 * rule table in which the order of the rules matters.
 */
#include "LumorraRemoteProtocol/host/RemoteHostKeepAwakePolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Mode = RemoteHostKeepAwakeMode;
using Level = RemoteHostKeepAwakeLevel;

// The stored texts differ from the enumerator names ("session" for sessionOnly, "plugged_in" for
// pluggedIn), so renaming an enumerator must not change them, or saved settings would fall back to
// the default.
TEST(RemoteHostKeepAwakeMode, StoredTextsAndTheirResolution) {
    EXPECT_EQ(toWireText(Mode::sessionOnly), "session");
    EXPECT_EQ(toWireText(Mode::pluggedIn), "plugged_in");
    EXPECT_EQ(toWireText(Mode::always), "always");
    for (Mode mode : allRemoteHostKeepAwakeModes) {
        EXPECT_EQ(remoteHostKeepAwakeModeFromWireText(toWireText(mode)), mode);
        EXPECT_EQ(resolveRemoteHostKeepAwakeMode(toWireText(mode)), mode);
    }
    // A text that is empty, in another case or misspelt gives no mode when parsed but pluggedIn
    // when resolved, the same as a setting that was never stored.
    for (const char* unknown : {"", "Always", "plugged-in", "sessionOnly"}) {
        EXPECT_EQ(remoteHostKeepAwakeModeFromWireText(unknown), std::nullopt) << unknown;
        EXPECT_EQ(resolveRemoteHostKeepAwakeMode(unknown), Mode::pluggedIn) << unknown;
    }
    EXPECT_EQ(resolveRemoteHostKeepAwakeMode(std::nullopt), Mode::pluggedIn);
    EXPECT_EQ(RemoteHostKeepAwakePolicy::defaultMode, Mode::pluggedIn);
    EXPECT_EQ(RemoteHostKeepAwakePolicy::defaultsKey, "lumorra.remoteHost.keepAwakeMode");
    EXPECT_EQ(remoteHostKeepAwakeLevelFromWireText("standby"), Level::standby);
    EXPECT_EQ(remoteHostKeepAwakeLevelFromWireText("Session"), std::nullopt);
}

// After the session rule, not hosting and being the lock agent each give off, whatever the mode.
// Only then does the mode count: sessionOnly gives off, always gives standby, and pluggedIn
// depends on the power source.
TEST(RemoteHostKeepAwakePolicy, FirstMatchingRowDecidesTheLevel) {
    struct Row {
        Mode mode;
        bool hosting;
        bool sessionActive;
        // Empty means the power source is unknown. In pluggedIn mode that counts as external
        // power, so only a definite false gives off.
        std::optional<bool> onExternalPower;
        bool isLockAgent;
        Level level;
    };
    const Row rows[] = {
        // An active session keeps the Mac awake, even when not hosting or in the lock agent.
        {Mode::sessionOnly, false, true, false, true, Level::session},
        {Mode::pluggedIn, true, true, std::nullopt, false, Level::session},
        {Mode::always, false, false, true, false, Level::off},
        {Mode::always, true, false, true, true, Level::off},
        {Mode::sessionOnly, true, false, true, false, Level::off},
        {Mode::always, true, false, false, false, Level::standby},
        {Mode::pluggedIn, true, false, true, false, Level::standby},
        {Mode::pluggedIn, true, false, std::nullopt, false, Level::standby},
        {Mode::pluggedIn, true, false, false, false, Level::off},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RemoteHostKeepAwakePolicy::level(row.mode, row.hosting, row.sessionActive, row.onExternalPower,
                                                   row.isLockAgent),
                  row.level)
            << toWireText(row.mode) << " hosting " << row.hosting << " session " << row.sessionActive;
    }
}

}  // namespace
}  // namespace lumorra::protocol
