/*
 * Checks what counts as the end of a session, from two sources: logind's Active property on a
 * private bus and the X screen saver on an Xvfb server. Observers add to seen_ when main_ runs, so
 * a test has to pump that context with waitForEvents before it compares the count. The expected
 * kind of event adds 1 and the other kind 100, so a single number shows how many came and whether
 * a wrong kind was among them.
 */
#include "LumorraPlatform/system/SystemSessionEndEvents.h"

#include "LumorraCore/testing/Eventually.h"
#include "tests/system/FakeLogindBus.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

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

class SystemSessionEndEventsTest : public logindtest::PrivateBusTest {
protected:
    bool waitForEvents(std::size_t count) {
        return lumorra::testing::eventually([&] {
            // Without the restart, a context that had already run dry would ignore handlers queued
            // since the last attempt.
            main_.restart();
            main_.poll();
            return seen_ >= count;
        });
    }

    core::asio::io_context main_;
    std::size_t seen_ = 0;
};

TEST_F(SystemSessionEndEventsTest, OnlyLogindsSessionTurningInactiveResigns) {
    FakeLogind logind(address_);
    ASSERT_TRUE(logind.ok());
    BusClient impostor(address_);
    ASSERT_TRUE(impostor.ok());
    SystemSessionEndEvents events(address_);
    ASSERT_TRUE(events.watching());
    const auto token =
        events.addObserver(SessionEndEvent::sessionResigned, main_.get_executor(), [this] { ++seen_; });
    // One resign together with a stray screen saver start would give 101 rather than 1.
    events.addObserver(SessionEndEvent::screensaverStarted, main_.get_executor(), [this] { seen_ += 100; });

    // Everything before logind's own change is routed ahead of it: seen, it would count first.
    impostor.changeProperty("Active", false);
    logind.changeProperty("Active", true);
    // A lock is not a resignation: LockedHint belongs to the same session but must leave the count
    // alone.
    logind.changeProperty("LockedHint", true);
    logind.changeProperty("Active", false, "/org/freedesktop/login1/session/_32");
    logind.changeProperty("Active", false);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(seen_, 1u);

    events.removeObserver(token);
    logind.changeProperty("Active", false);
    logind.changeProperty("LockedHint", false);
    main_.restart();
    main_.poll();
    EXPECT_EQ(seen_, 1u);
}

TEST_F(SystemSessionEndEventsTest, WithoutLogindOrABusNothingIsWatched) {
    SystemSessionEndEvents noLogind(address_);
    EXPECT_FALSE(noLogind.watching());
    SystemSessionEndEvents noBus("unix:path=/nonexistent/lumorra-test-bus");
    EXPECT_FALSE(noBus.watching());
}

TEST_F(SystemSessionEndEventsTest, TheScreenSaverTurningOnStartsIt) {
    // With -noreset the X server does not reset itself when its last client disconnects.
    lumorra::testing::XvfbServer server{{"-noreset"}};
    if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    // The bus address leads nowhere on purpose: the screen saver must be watched even when logind
    // cannot be.
    SystemSessionEndEvents events("unix:path=/nonexistent/lumorra-test-bus", server.display);
    ASSERT_TRUE(events.watchingScreenSaver());
    events.addObserver(SessionEndEvent::screensaverStarted, main_.get_executor(), [this] { ++seen_; });
    events.addObserver(SessionEndEvent::sessionResigned, main_.get_executor(), [this] { seen_ += 100; });

    Display* client = XOpenDisplay(server.display.c_str());
    ASSERT_NE(client, nullptr);
    XForceScreenSaver(client, ScreenSaverActive);
    // Xlib buffers requests, so XSync sends them and waits until the server has processed them.
    XSync(client, False);
    ASSERT_TRUE(waitForEvents(1));
    // Turning off is no start; the next start is.
    XForceScreenSaver(client, ScreenSaverReset);
    // The reset has ended the first activation, which makes this a new start and brings the count
    // to 2.
    XForceScreenSaver(client, ScreenSaverActive);
    XSync(client, False);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(seen_, 2u);
    XCloseDisplay(client);
}

}  // namespace
}  // namespace lumorra::platform
