/*
 * Checks how the observer turns the window server's session dictionary, the console properties and
 * the security session into one observation: whose session it is, whether it is available, and
 * whether the screen is locked. Most tests call the static functions directly with tables of
 * inputs, where a row spoils one value of a good login. One test goes through current(), which
 * gathers the same inputs from scripted sources. Doubtful input is expected to give "unavailable"
 * or an unknown lock, not a guess.
 */
#include "LumorraRemoteMac/terminal/TerminalOSObserver.h"

#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/system/ScriptedConsoleSessionSource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using platform::ConsoleListEntry;
using platform::ConsoleProperties;
using platform::PlatformDictionary;
using platform::PlatformValue;
using Lock = TerminalOSLock;

// These two ids come back as the texts "501" and "100007" in the observations expected of
// current().
constexpr uid_t kUid = 501;
constexpr std::uint32_t kSession = 100007;

// The window server's dictionary of a user logged in at the console.
PlatformDictionary loggedIn(uid_t uid = kUid, std::uint32_t session = kSession) {
    // Carries no lock flag, so a test adds one where it needs it. The same dictionary serves as
    // the session and as an entry in the console's user list, since both use these keys.
    return PlatformDictionary{{"kCGSSessionUserIDKey", std::int64_t{uid}},
                              {"kCGSSessionAuditIDKey", std::int64_t{session}},
                              {"kCGSSessionOnConsoleKey", true},
                              {"kCGSessionLoginDoneKey", true}};
}

// The lock is any PlatformValue and not a bool, so a test can also store a value of the wrong
// kind.
ConsoleProperties console(std::vector<ConsoleListEntry> users, PlatformValue locked = false) {
    return ConsoleProperties{{"IOConsoleUsers", std::move(users)}, {"IOConsoleLocked", std::move(locked)}};
}

// Works on its own copy, so the dictionary passed in stays as it was. The key is replaced if
// present and added if not.
PlatformDictionary with(PlatformDictionary dictionary, const std::string& key, PlatformValue value) {
    dictionary.insert_or_assign(key, std::move(value));
    return dictionary;
}

TEST(TerminalOSObserverTest, ObservationIsAvailableOnlyForThisUserInFrontAtTheConsole) {
    struct Case {
        const char* name;
        uid_t uid;
        std::optional<std::uint32_t> securitySession;
        std::optional<PlatformDictionary> session;
        bool available;
    };
    // In the rows for root and for the session ids 0 and 4294967295 the dictionary agrees with the
    // arguments, so the value itself must be refused and not a mismatch. The boolean user id is
    // tried with uid 1, because reading true as 1 would make it match.
    const std::vector<Case> cases{
        {"this user at the console", kUid, kSession, loggedIn(), true},
        {"root", 0, kSession, loggedIn(0), false},
        {"no security session", kUid, std::nullopt, loggedIn(), false},
        {"session id 0", kUid, 0u, loggedIn(kUid, 0), false},
        {"session id 4294967295", kUid, 4'294'967'295u, loggedIn(kUid, 4'294'967'295u), false},
        {"no session dictionary", kUid, kSession, std::nullopt, false},
        {"another user's dictionary", kUid, kSession, loggedIn(502), false},
        {"another session's dictionary", kUid, kSession, loggedIn(kUid, kSession + 1), false},
        {"not on the console", kUid, kSession, with(loggedIn(), "kCGSSessionOnConsoleKey", false), false},
        {"login not done", kUid, kSession, with(loggedIn(), "kCGSessionLoginDoneKey", false), false},
        {"on-console flag as the number 1", kUid, kSession, with(loggedIn(), "kCGSSessionOnConsoleKey", std::int64_t{1}),
         false},
        {"user id as a boolean", 1, kSession, with(loggedIn(1), "kCGSSessionUserIDKey", true), false},
        {"user id as an integral double", kUid, kSession, with(loggedIn(), "kCGSSessionUserIDKey", 501.0), true},
        {"user id with a fraction", kUid, kSession, with(loggedIn(), "kCGSSessionUserIDKey", 501.5), false},
        {"session id as text", kUid, kSession, with(loggedIn(), "kCGSSessionAuditIDKey", std::string("100007")), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The console side is good in every row, so availability depends on the session's inputs
        // alone.
        const auto properties = console({loggedIn()});
        const TerminalOSObservation seen = TerminalOSObserver::observation(row.session, row.uid, row.securitySession,
                                                                           properties, 12.5);
        EXPECT_EQ(seen.available, row.available);
        // The owner comes from the uid passed in and not from the dictionary, so it is filled even
        // when the session is unavailable; the row with user 502's dictionary still expects "501".
        EXPECT_EQ(seen.owner, std::to_string(row.uid));
        EXPECT_EQ(seen.observedAt, 12.5);
        if (row.available) {
            EXPECT_EQ(seen.session, std::to_string(*row.securitySession));
        } else {
            // An unavailable session hides its id and its lock state, although the console
            // properties would report an unlocked screen.
            EXPECT_EQ(seen.session, "unavailable");
            EXPECT_EQ(seen.lock, Lock::unknown);
        }
    }
}

TEST(TerminalOSObserverTest, LockStateFollowsTheRulesInOrder) {
    struct Case {
        const char* name;
        PlatformDictionary session;
        std::optional<ConsoleProperties> properties;
        Lock lock;
    };
    // The flag is looked for in the session and in the user's console entry, and true in either
    // means locked even if the console says otherwise. A flag of the wrong kind gives unknown
    // before the console's lock is considered: number 0 with the console locked is unknown, not
    // locked. Without flags the console's lock decides. The list must hold dictionaries only, with
    // exactly one user on the console, and that must be this user; others may be listed if they
    // are off it.
    const std::vector<Case> cases{
        {"unlocked, no flags", loggedIn(), console({loggedIn()}, false), Lock::unlocked},
        {"console locked, no flags", loggedIn(), console({loggedIn()}, true), Lock::locked},
        {"session flag true", with(loggedIn(), "CGSSessionScreenIsLocked", true), console({loggedIn()}, false),
         Lock::locked},
        {"console entry's flag true", loggedIn(), console({with(loggedIn(), "CGSSessionScreenIsLocked", true)}, false),
         Lock::locked},
        {"both flags false", with(loggedIn(), "CGSSessionScreenIsLocked", false),
         console({with(loggedIn(), "CGSSessionScreenIsLocked", false)}, false), Lock::unlocked},
        {"flag stored as the number 1", with(loggedIn(), "CGSSessionScreenIsLocked", std::int64_t{1}),
         console({loggedIn()}, false), Lock::unknown},
        {"flag number 0 with the console locked", loggedIn(),
         console({with(loggedIn(), "CGSSessionScreenIsLocked", std::int64_t{0})}, true), Lock::unknown},
        {"no properties", loggedIn(), std::nullopt, Lock::unknown},
        {"empty properties", loggedIn(), ConsoleProperties{}, Lock::unknown},
        {"users not a list", loggedIn(),
         ConsoleProperties{{"IOConsoleUsers", PlatformValue{std::string("x")}}, {"IOConsoleLocked", PlatformValue{false}}},
         Lock::unknown},
        {"a user that is no dictionary", loggedIn(), console({loggedIn(), PlatformValue{std::int64_t{5}}}), Lock::unknown},
        {"console lock missing", loggedIn(), ConsoleProperties{{"IOConsoleUsers", std::vector<ConsoleListEntry>{loggedIn()}}},
         Lock::unknown},
        {"console lock as a number", loggedIn(), console({loggedIn()}, std::int64_t{0}), Lock::unknown},
        {"two users on the console", loggedIn(), console({loggedIn(), loggedIn(502, 100008)}), Lock::unknown},
        {"nobody on the console", loggedIn(),
         console({with(loggedIn(), "kCGSSessionOnConsoleKey", false)}), Lock::unknown},
        {"another user on the console", loggedIn(),
         console({with(loggedIn(), "kCGSSessionOnConsoleKey", false), loggedIn(502, 100008)}), Lock::unknown},
        {"one of two on the console", loggedIn(),
         console({loggedIn(), with(loggedIn(502, 100008), "kCGSSessionOnConsoleKey", false)}, false), Lock::unlocked},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Asked twice, directly and through observation(), so that the two cannot drift apart.
        EXPECT_EQ(TerminalOSObserver::lockState(row.session, row.properties, kUid, kSession), row.lock);
        // Whatever the lock, the session itself stays available.
        const auto seen = TerminalOSObserver::observation(row.session, kUid, kSession, row.properties, 1);
        EXPECT_TRUE(seen.available);
        EXPECT_EQ(seen.lock, row.lock);
    }
}

TEST(TerminalOSObserverTest, ReadersTakeOnlyTheirOwnKind) {
    // The same truth as a boolean, an integer and a double. The boolean reader takes only the
    // first, and the number reader only the other two.
    const PlatformValue yes = true;
    const PlatformValue one = std::int64_t{1};
    const PlatformValue oneDouble = 1.0;
    EXPECT_EQ(TerminalOSObserver::readBool(&yes), true);
    EXPECT_EQ(TerminalOSObserver::readBool(&one), std::nullopt);
    EXPECT_EQ(TerminalOSObserver::readBool(&oneDouble), std::nullopt);
    EXPECT_EQ(TerminalOSObserver::readBool(nullptr), std::nullopt);
    EXPECT_EQ(TerminalOSObserver::readUInt32(&yes), std::nullopt);
    EXPECT_EQ(TerminalOSObserver::readUInt32(&one), 1u);
    EXPECT_EQ(TerminalOSObserver::readUInt32(&oneDouble), 1u);
    // These lie just outside the range or are no whole number. Cutting off the fraction would turn
    // -0.5 into 0 and 2.5 into 2, so the check has to come before the conversion. 4,294,967,296 is
    // one above the largest value, which is tested below.
    for (const PlatformValue& outside : {PlatformValue{std::int64_t{-1}}, PlatformValue{std::int64_t{4'294'967'296}},
                                         PlatformValue{-0.5}, PlatformValue{4'294'967'296.0}, PlatformValue{2.5},
                                         PlatformValue{std::string("7")}}) {
        EXPECT_EQ(TerminalOSObserver::readUInt32(&outside), std::nullopt);
    }
    const PlatformValue largest = std::int64_t{4'294'967'295};
    EXPECT_EQ(TerminalOSObserver::readUInt32(&largest), 4'294'967'295u);
}

TEST(TerminalOSObserverTest, CurrentTakesAGraphicNonRootSecuritySession) {
    lumorra::testing::ScriptedConsoleSessionSource source;
    lumorra::testing::ScriptedWindowServer windows;
    windows.session = loggedIn();
    // The console is locked here, so the expected result also proves that the lock is taken from
    // the source and not left at a default.
    source.properties = console({loggedIn()}, true);
    source.uptime = 42.25;
    const std::uint32_t graphic = platform::ConsoleSessionSource::kSessionHasGraphicAccess;
    const std::uint32_t root = platform::ConsoleSessionSource::kSessionIsRoot;

    source.session = platform::SecuritySession{kSession, graphic};
    const TerminalOSObservation seen = TerminalOSObserver::current(source, windows);
    EXPECT_EQ(seen, (TerminalOSObservation{"501", "100007", Lock::locked, true, 42.25}));

    // No flags, both flags, and root alone: graphic access is required, and the root flag refuses
    // the session even when graphic access is there.
    for (const std::uint32_t attributes : {0u, graphic | root, root}) {
        source.session = platform::SecuritySession{kSession, attributes};
        EXPECT_FALSE(TerminalOSObserver::current(source, windows).available) << attributes;
    }
    // Without a security session the owner and the time are still reported; only the session id,
    // the lock and the availability fall back.
    source.session.reset();
    EXPECT_EQ(TerminalOSObserver::current(source, windows), (TerminalOSObservation{"501", "unavailable", Lock::unknown, false, 42.25}));
}

TEST(TerminalOSObserverTest, WireTextsOfLockAndOutcome) {
    // Goes both ways for the three states, so a text that is written can be read back as the same
    // lock. Reading is case-sensitive, as the capital letter below shows.
    for (const auto& [lock, text] : {std::pair{Lock::locked, "locked"}, std::pair{Lock::unlocked, "unlocked"},
                                     std::pair{Lock::unknown, "unknown"}}) {
        EXPECT_EQ(toWireText(lock), text);
        EXPECT_EQ(terminalOSLockFromWireText(text), lock);
    }
    EXPECT_EQ(terminalOSLockFromWireText("Locked"), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
