#include "LumorraPlatform/input/XInputListenTap.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/input/XTestInputSink.h"

#include "linux/input/XTestInjectionRecord.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumorra::platform {
namespace {

using lumorra::testing::ManualClock;
using lumorra::testing::XvfbServer;
using Kind = x11::XTestInjectionRecord::Kind;
using Seen = std::pair<std::uint32_t, std::int64_t>;

constexpr std::int64_t kMark = 0x4C4D4147;
constexpr std::uint64_t kKeyDownMask = 1ull << 10;

class XInputListenTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        sink = std::make_unique<XTestInputSink>(server.display, clock);
        other.reset(XOpenDisplay(server.display.c_str()));
        ASSERT_TRUE(other);
        // Nothing of earlier tests: the record is the process's.
        const double now = std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
        const unsigned a = XKeysymToKeycode(other.get(), XK_a);
        while (x11::XTestInjectionRecord::take(Kind::keyPress, a, now)) {}
        while (x11::XTestInjectionRecord::take(Kind::motion, 0, now)) {}
        for (const unsigned button : {1u, 2u, 3u, 5u})
            while (x11::XTestInjectionRecord::take(Kind::buttonPress, button, now)) {}
        auto running = tap->start(kKeyDownMask, [this](std::uint32_t type, InputPoint, std::int64_t userData) {
            seen.emplace_back(type, userData);
        });
        ASSERT_TRUE(running);
        stopTap = std::move(running->stop);
    }

    void TearDown() override {
        if (stopTap) stopTap();
        main.poll();
    }

    // "a", posted through the sink with or without the mark.
    void press(std::int64_t mark) {
        for (const bool down : {true, false}) {
            auto event = sink->makeSource()->create(KeyInputEvent{0, down, 0});
            ASSERT_TRUE(event);
            event->userData = mark;
            sink->post(*event, InputEventRoute::hidTap());
        }
    }

    // "a" of another program's XTest input.
    void pressByOtherClient() {
        const KeyCode code = XKeysymToKeycode(other.get(), XK_a);
        XTestFakeKeyEvent(other.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(other.get(), code, False, CurrentTime);
        XSync(other.get(), False);
    }

    std::vector<Seen> await(std::size_t count) {
        lumorra::testing::eventually([&] {
            main.poll();
            return seen.size() >= count;
        });
        return seen;
    }

    XvfbServer server{{"-noreset"}, "320x240x24"};
    ManualClock clock;
    core::asio::io_context main;
    boost::asio::executor_work_guard<core::asio::io_context::executor_type> work{main.get_executor()};
    std::unique_ptr<XInputListenTap> tap = std::make_unique<XInputListenTap>(server.display, main, clock);
    std::unique_ptr<XTestInputSink> sink;
    std::unique_ptr<Display, int (*)(Display*)> other{nullptr, XCloseDisplay};
    ListenTap::Stop stopTap;
    std::vector<Seen> seen;
};

TEST_F(XInputListenTapTest, OnlyMarkedPostsReportTheMark) {
    press(kMark);
    press(0);
    pressByOtherClient();
    EXPECT_EQ(await(3), (std::vector<Seen>{{10, kMark}, {10, 0}, {10, 0}}));
}

TEST_F(XInputListenTapTest, EachMarkedPressTakesOneEntry) {
    press(kMark);
    press(kMark);
    pressByOtherClient();
    EXPECT_EQ(await(3), (std::vector<Seen>{{10, kMark}, {10, kMark}, {10, 0}}));
}

TEST_F(XInputListenTapTest, TypesOutsideTheMaskAreNotReportedAndAStoppedTapReportsNothing) {
    XTestFakeMotionEvent(other.get(), -1, 40, 40, CurrentTime);
    XTestFakeButtonEvent(other.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(other.get(), 1, False, CurrentTime);
    press(0);
    EXPECT_EQ(await(1), (std::vector<Seen>{{10, 0}}));

    stopTap();
    stopTap = nullptr;
    main.poll();
    pressByOtherClient();
    main.poll();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(XInputListenTapTest, PointerInputIsReportedAsMovesDownsAndScrollsWhereThePointerIs) {
    std::vector<Seen> pointer;
    std::vector<InputPoint> places;
    auto running = tap->start((1ull << 5) | (1ull << 1) | (1ull << 3) | (1ull << 25) | (1ull << 22),
                              [&](std::uint32_t type, InputPoint location, std::int64_t userData) {
                                  pointer.emplace_back(type, userData);
                                  places.push_back(location);
                              });
    ASSERT_TRUE(running);
    XTestFakeMotionEvent(other.get(), -1, 40, 30, CurrentTime);
    XSync(other.get(), False);
    lumorra::testing::eventually([&] {
        main.poll();
        return !pointer.empty();
    });
    for (const unsigned button : {1u, 3u, 2u, 5u}) {
        XTestFakeButtonEvent(other.get(), button, True, CurrentTime);
        XTestFakeButtonEvent(other.get(), button, False, CurrentTime);
    }
    XSync(other.get(), False);
    lumorra::testing::eventually([&] {
        main.poll();
        return pointer.size() >= 5;
    });
    EXPECT_EQ(pointer, (std::vector<Seen>{{5, 0}, {1, 0}, {3, 0}, {25, 0}, {22, 0}}));
    for (std::size_t i = 1; i < places.size(); ++i) EXPECT_EQ(places[i], (InputPoint{40, 30})) << "event " << i;
    running->stop();
}

TEST_F(XInputListenTapTest, AServerWithXInput2GrantsAccess) { EXPECT_TRUE(tap->preflight()); }

TEST(XInputListenTapWithoutServerTest, NoServerNoTapAndNoAccess) {
    core::asio::io_context main;
    XInputListenTap tap(":97531", main);
    EXPECT_FALSE(tap.preflight());
    EXPECT_FALSE(tap.start(~0ull, [](std::uint32_t, InputPoint, std::int64_t) {}));
}

}  // namespace
}  // namespace lumorra::platform
