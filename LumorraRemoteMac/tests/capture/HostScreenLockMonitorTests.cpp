/*
 * Checks that lock and unlock events reach the callback on the main context, in order, and stop
 * once the monitor is invalidated. The scripted source announces events directly, and the test
 * decides when the main context runs, so an event can be caught between being posted and being
 * handled.
 */
#include "LumorraRemoteMac/capture/HostScreenLockMonitor.h"

#include "LumorraPlatform/testing/system/ScriptedScreenLockEvents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using platform::ScreenLockEvent;

class HostScreenLockMonitorTest : public ::testing::Test {
protected:
    std::unique_ptr<HostScreenLockMonitor> make() {
        return std::make_unique<HostScreenLockMonitor>(events, main.get_executor(), [this](bool locked) {
            changes.push_back(locked);
            // True only when the callback runs inside `main.poll()`, so a direct call from the
            // event source would show up as false.
            onMain.push_back(main.get_executor().running_in_this_thread());
        });
    }

    core::asio::io_context main;
    std::shared_ptr<lumorra::testing::ScriptedScreenLockEvents> events =
        std::make_shared<lumorra::testing::ScriptedScreenLockEvents>();
    std::vector<bool> changes;
    std::vector<bool> onMain;
};

TEST_F(HostScreenLockMonitorTest, LockAndUnlockReachOnChangeOnTheMainContext) {
    auto monitor = make();
    events->announce(ScreenLockEvent::locked);
    events->announce(ScreenLockEvent::unlocked);
    EXPECT_TRUE(changes.empty());  // nothing runs before the main context does
    main.poll();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST_F(HostScreenLockMonitorTest, InvalidatingRemovesBothObserversOnceAndDropsEventsOnTheirWay) {
    auto monitor = make();
    events->announce(ScreenLockEvent::locked);  // posted, not yet run
    // Removing the observers isn't enough here: the event is already queued on the main context
    // and must be dropped when it runs.
    monitor->invalidate();
    // The second call must do nothing; the history below has just one removal for each observer.
    monitor->invalidate();
    main.poll();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(events->history(),
              (std::vector<std::string>{"add locked 1", "add unlocked 2", "remove 1", "remove 2"}));

    // Discarding a monitor invalidates it too.
    auto second = make();
    second.reset();
    EXPECT_EQ(events->observerCount(), 0U);
    events->announce(ScreenLockEvent::unlocked);
    main.poll();
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace lumorra::host
