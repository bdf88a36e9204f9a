/*
 * Runs SystemScreenLockEvents against a private bus on which a fake logind and an unrelated client
 * both announce property changes. Observers registered on main_ append a word to seen_, and
 * waitForEvents runs that context, so the tests can compare the exact order of what arrived.
 * Changes that must be ignored are sent before one that must be reported, because a wrongly
 * accepted one would then appear ahead of it.
 */
#include "LumorraPlatform/system/SystemScreenLockEvents.h"

#include "LumorraCore/testing/Eventually.h"
#include "tests/system/FakeLogindBus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;
using logindtest::BusClient;
using logindtest::FakeLogind;
using logindtest::kSessionPath;

class SystemScreenLockEventsTest : public logindtest::PrivateBusTest {
protected:
    void observe(ScreenLockEvents& events) {
        // The order matters: tokens_[0] belongs to the locked observer and tokens_[1] to the
        // unlocked one, and the tests remove by index.
        tokens_.push_back(events.addObserver(ScreenLockEvent::locked, main_.get_executor(),
                                             [this] { seen_.push_back("locked"); }));
        tokens_.push_back(events.addObserver(ScreenLockEvent::unlocked, main_.get_executor(),
                                             [this] { seen_.push_back("unlocked"); }));
    }

    // Runs the deliveries until `count` events were seen.
    bool waitForEvents(std::size_t count) {
        return lumorra::testing::eventually([&] {
            // poll() leaves the context stopped once it runs out of work, and a stopped context
            // runs no handlers, so each attempt restarts it.
            main_.restart();
            main_.poll();
            return seen_.size() >= count;
        });
    }

    core::asio::io_context main_;
    std::vector<ScreenLockEvents::ObserverToken> tokens_;
    std::vector<std::string> seen_;
};

TEST_F(SystemScreenLockEventsTest, LockedHintChangesOfLogindBecomeEventsAndNoOneElsesDo) {
    FakeLogind logind(address_);
    ASSERT_TRUE(logind.ok());
    BusClient impostor(address_);
    ASSERT_TRUE(impostor.ok());
    SystemScreenLockEvents events(address_);
    ASSERT_TRUE(events.watching());
    observe(events);

    // Everything before logind's unlock is routed to the watcher ahead of it: seen, it would come first.
    impostor.changeProperty("LockedHint", true);
    logind.changeProperty("Active", true);
    // The hint has the value of a lock but comes from the path of another session.
    logind.changeProperty("LockedHint", true, "/org/freedesktop/login1/session/_32");
    logind.changeProperty("LockedHint", false);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(seen_, (std::vector<std::string>{"unlocked"}));

    logind.changeProperty("LockedHint", true);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(seen_, (std::vector<std::string>{"unlocked", "locked"}));

    // A removed observer hears nothing more.
    events.removeObserver(tokens_[0]);
    // The lock goes first: if the removed observer still heard it, a second "locked" would take
    // third place in seen_.
    logind.changeProperty("LockedHint", true);
    logind.changeProperty("LockedHint", false);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(seen_, (std::vector<std::string>{"unlocked", "locked", "unlocked"}));
}

TEST_F(SystemScreenLockEventsTest, WithoutLogindOrABusNothingIsWatched) {
    SystemScreenLockEvents noLogind(address_);
    EXPECT_FALSE(noLogind.watching());
    SystemScreenLockEvents noBus("unix:path=/nonexistent/lumorra-test-bus");
    EXPECT_FALSE(noBus.watching());
    observe(noBus);
    // Removing the same token twice must do no harm, even on a source that watches nothing.
    noBus.removeObserver(tokens_[0]);
    noBus.removeObserver(tokens_[0]);
}

}  // namespace
}  // namespace lumorra::platform
