/*
 * Checks when a process counts as being on the console, using a fake logind on a private bus. The
 * answer is yes only if its session is active and belongs to a seat; failures to find out count as
 * no.
 */
#include "LumorraPlatform/system/SystemConsoleSession.h"

#include "tests/system/FakeLogindBus.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumorra::platform {
namespace {

using logindtest::FakeLogind;
using logindtest::FakeSession;
using logindtest::kSessionPath;

class SystemConsoleSessionTest : public logindtest::PrivateBusTest {};

TEST_F(SystemConsoleSessionTest, OnlyThisProcessesActiveSeatSessionIsOnTheConsole) {
    // Any seat will do, as the seat1 row shows. The row with the empty seat is active and still
    // refused, so being active is not enough.
    const struct {
        const char* name;
        bool active;
        const char* seat;
        bool onConsole;
    } cases[] = {
        {"active on its seat", true, "seat0", true},
        {"another seat's active session", true, "seat1", true},
        {"switched away", false, "seat0", false},
        {"a remote login without a seat", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeSession own{kSessionPath, "31", static_cast<std::uint32_t>(::getuid()), "x11", c.seat,
                              c.active ? "active" : "online", c.active, false};
        // The fake's active session has to agree with the session's own state, so the
        // switched-away row leaves it empty.
        FakeLogind logind(address_, {own}, kSessionPath, c.active ? kSessionPath : "");
        ASSERT_TRUE(logind.ok());
        EXPECT_EQ(SystemConsoleSession(address_).isOnConsole(), c.onConsole);
    }
}

TEST_F(SystemConsoleSessionTest, NoLogindOrNoSessionIsNotTheConsole) {
    EXPECT_FALSE(SystemConsoleSession(address_).isOnConsole());
    // Here logind does answer, but it names a session that is not in its empty list.
    FakeLogind logind(address_, {}, "/org/freedesktop/login1/session/_99");
    ASSERT_TRUE(logind.ok());
    EXPECT_FALSE(SystemConsoleSession(address_).isOnConsole());
    EXPECT_FALSE(SystemConsoleSession(std::string("unix:path=/nonexistent/bus")).isOnConsole());
}

}  // namespace
}  // namespace lumorra::platform
