/*
 * Runs SystemConsoleSessionSource against a fake logind on a private bus and checks the
 * macOS-style dictionaries and the security session built from its answers. The fixture supplies
 * address_, which the fake, the source and the window server share, so they see the same sessions.
 * The fake has to be up, as ok() confirms, before the source is asked. SystemWindowServer is
 * queried alongside because its session dictionary must agree with the console entry for this
 * process.
 */
#include "LumorraPlatform/system/SystemConsoleSessionSource.h"

#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "tests/system/FakeLogindBus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

using logindtest::FakeLogind;
using logindtest::FakeSession;
using logindtest::kSessionPath;

constexpr const char* kOtherPath = "/org/freedesktop/login1/session/c2";

// This process's session on seat0, and a text login of another user beside it.
std::vector<FakeSession> twoSessions(std::string ownId = "31", std::string ownType = "x11") {
    // The last two flags of a session are whether it is active and whether it is locked. The own
    // session carries this process's real user id, since the tests compare against getuid().
    return {FakeSession{kSessionPath, std::move(ownId), static_cast<std::uint32_t>(::getuid()), std::move(ownType),
                        "seat0", "active", true, true},
            FakeSession{kOtherPath, "c2", 1000, "tty", "seat0", "online", false, false}};
}

class SystemConsoleSessionSourceTest : public logindtest::PrivateBusTest {
protected:
    std::optional<SessionDictionary> windowServerSession() {
        // Only the bus address links this window server to the fake, and the dictionary is
        // expected even though the display name ":none" carries no display number.
        SystemWindowServer windows(":none", std::make_shared<lumorra::testing::FixedHostPermissions>(), address_);
        return windows.sessionDictionary();
    }
};

TEST_F(SystemConsoleSessionSourceTest, LogindSessionsBecomeTheConsoleDictionaries) {
    // The third argument names the session this process belongs to and the fourth the one active
    // on the seat. Here they are the same.
    FakeLogind logind(address_, twoSessions(), kSessionPath, kSessionPath);
    ASSERT_TRUE(logind.ok());
    SystemConsoleSessionSource source(address_);

    // The root bit depends on who runs the tests, for example root inside a container, so it is
    // worked out here and not fixed.
    const std::uint32_t rootBit = ::getuid() == 0 ? ConsoleSessionSource::kSessionIsRoot : 0;
    EXPECT_EQ(source.securitySession(), (SecuritySession{31, ConsoleSessionSource::kSessionHasGraphicAccess | rootBit}));

    // The session id "31" parses as a number and becomes the audit id. The session is active and
    // locked, so it is on the console with its screen locked.
    const PlatformDictionary own{{"kCGSSessionUserIDKey", std::int64_t{::getuid()}},
                                 {"kCGSSessionAuditIDKey", std::int64_t{31}},
                                 {"kCGSSessionOnConsoleKey", true},
                                 {"kCGSessionLoginDoneKey", true},
                                 {"CGSSessionScreenIsLocked", true}};
    // The id "c2" is no number, so this dictionary has no audit id key at all, not a zero.
    const PlatformDictionary other{{"kCGSSessionUserIDKey", std::int64_t{1000}},
                                   {"kCGSSessionOnConsoleKey", false},
                                   {"kCGSessionLoginDoneKey", true},
                                   {"CGSSessionScreenIsLocked", false}};
    const auto properties = source.consoleProperties();
    ASSERT_TRUE(properties);
    // The users are compared as a vector, so they must come in the order in which logind lists the
    // sessions. IOConsoleLocked follows the active session, which is the locked one.
    EXPECT_EQ(*properties, (ConsoleProperties{{"IOConsoleUsers", std::vector<ConsoleListEntry>{own, other}},
                                              {"IOConsoleLocked", PlatformValue{true}}}));
    EXPECT_EQ(windowServerSession(), own);

    EXPECT_EQ(source.realUserID(), ::getuid());
    EXPECT_EQ(source.effectiveUserID(), ::geteuid());
    // Two readings may be equal, so the second is only required not to go backwards.
    const double first = source.uptimeSeconds();
    EXPECT_GT(first, 0);
    EXPECT_GE(source.uptimeSeconds(), first);
}

TEST_F(SystemConsoleSessionSourceTest, TextSessionsAndIdsThatAreNoNumbers) {
    {
        // An id of "c1" takes away the security session as a whole, while the window server still
        // gives a dictionary that merely lacks the audit id. The block ends this fake before the
        // next one starts on the same address.
        FakeLogind logind(address_, twoSessions("c1"), kSessionPath, "");
        ASSERT_TRUE(logind.ok());
        SystemConsoleSessionSource source(address_);
        EXPECT_EQ(source.securitySession(), std::nullopt);
        const auto session = windowServerSession();
        ASSERT_TRUE(session);
        EXPECT_FALSE(session->contains("kCGSSessionAuditIDKey"));
        // No active session on the seat: no console lock to read.
        const auto properties = source.consoleProperties();
        ASSERT_TRUE(properties);
        EXPECT_FALSE(properties->contains("IOConsoleLocked"));
    }
    // A numeric id on a text login does give a security session, but without the graphic access
    // bit.
    FakeLogind logind(address_, twoSessions("31", "tty"), kSessionPath, kSessionPath);
    ASSERT_TRUE(logind.ok());
    SystemConsoleSessionSource source(address_);
    const auto session = source.securitySession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->attributes & ConsoleSessionSource::kSessionHasGraphicAccess, 0u);
}

TEST_F(SystemConsoleSessionSourceTest, WithoutLogindThereIsNothingToRead) {
    // The private bus is reachable here but no fake has been started on it. The second source
    // below cannot even connect, and both must give empty results.
    SystemConsoleSessionSource source(address_);
    EXPECT_EQ(source.securitySession(), std::nullopt);
    EXPECT_EQ(source.consoleProperties(), std::nullopt);
    EXPECT_EQ(windowServerSession(), std::nullopt);

    SystemConsoleSessionSource nowhere("unix:path=/nonexistent/bus");
    EXPECT_EQ(nowhere.securitySession(), std::nullopt);
    EXPECT_EQ(nowhere.consoleProperties(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
