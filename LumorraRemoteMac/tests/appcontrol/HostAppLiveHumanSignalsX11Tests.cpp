// The live source over the listen tap, the window list and the marked poster of a private X server.

#include "LumorraCore/testing/RealParts.h"
#include "LumorraRemoteMac/appcontrol/HostAppLiveHumanSignals.h"

#include "LumorraRemoteMac/input/HostEventPoster.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/input/XInputListenTap.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/input/PostedClick.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumorra::host {
namespace {

// Plain numbers written into a window property. No process with these ids is started here.
constexpr std::int64_t kAgentsTarget = 4242, kPersonsTarget = 4343;

// The X tap, with the marks of the button presses it reports kept for the test.
class RecordingTap final : public platform::ListenTap {
public:
    explicit RecordingTap(std::shared_ptr<platform::ListenTap> tap) : tap_(std::move(tap)) {}
    bool preflight() override { return tap_->preflight(); }
    // Puts a recording step in front of the source's handler. The wrapper refers to this object,
    // which has to outlive the running tap.
    std::optional<Running> start(std::uint64_t mask, Handler handler) override {
        return tap_->start(mask, [this, handler](std::uint32_t type, platform::InputPoint at, std::int64_t userData) {
            // Recorded before the handler runs and whatever the mark, so the test can tell a click
            // that was dropped from one that has not arrived yet.
            if (type == platform::MouseEventType::leftDown) presses.push_back(userData);
            handler(type, at, userData);
        });
    }
    std::vector<std::int64_t> presses;

private:
    std::shared_ptr<platform::ListenTap> tap_;
};

class HostAppLiveHumanSignalsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        client = lumorra::testing::openXDisplay(server.display);
        ASSERT_TRUE(client);
        Display* d = client.get();
        // Two windows 100 wide at x 0 and x 150: the click at (50, 50) falls into the agent's, the
        // one at (200, 50) into the person's.
        for (const auto& [x, owner] : {std::pair{0, kAgentsTarget}, std::pair{150, kPersonsTarget}}) {
            const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), x, 0, 100, 100, 0, 0, 0);
            // Xlib takes property data of format 32 as an array of long, even where a long has 64
            // bits, so the id is widened before its address is passed.
            const unsigned long pid = static_cast<unsigned long>(owner);
            XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
            XMapWindow(d, window);
        }
        // Waits until the server has handled the requests. Otherwise a click sent over the sink's
        // connection could arrive before the windows are there.
        XSync(d, False);
    }

    lumorra::testing::XvfbServer server{{"-noreset"}, "320x240x24"};
    lumorra::testing::ManualClock clock;  // the uptime of the poster's record and of the tap reading it
    core::asio::io_context main;
    boost::asio::executor_work_guard<core::asio::io_context::executor_type> work{main.get_executor()};
    // The windows belong to this connection and vanish when it closes, so it stays open for the
    // whole test.
    lumorra::testing::XDisplayConnection client;
    platform::XTestInputSink sink{server.display, clock};
};

TEST_F(HostAppLiveHumanSignalsX11Test, AMarkedClickGivesNothingAndAPersonsGivesTheWindowsOwner) {
    auto windows = std::make_shared<platform::SystemWindowServer>(
        server.display, std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{}),
        "unix:path=/nonexistent/lumorra-test-bus");
    auto tap = std::make_shared<RecordingTap>(std::make_shared<platform::XInputListenTap>(server.display, main, clock));
    // No running applications are given: this test looks at clicks, which need the window list and
    // the tap.
    auto source = HostAppLiveHumanSignals::create({main.get_executor(), nullptr, windows, tap});
    std::vector<std::int32_t> seen;
    source->start([&seen](std::int32_t pid) { seen.push_back(pid); });
    ASSERT_EQ(source->humanSignal(), "hid");

    ASSERT_TRUE(lumorra::testing::postClick(sink, {50, 50}, HostEventPoster::agentControlMark));
    // The expected outcome is that nothing is reported, which cannot be waited for. The test waits
    // for the tap's own record instead, and then an empty `seen` means that the click was dropped.
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        main.poll();
        return !tap->presses.empty();
    }));
    EXPECT_EQ(tap->presses, std::vector<std::int64_t>{HostEventPoster::agentControlMark});
    EXPECT_TRUE(seen.empty());

    // The same kind of click without the mark, so the difference in outcome comes from the mark
    // and the window.
    ASSERT_TRUE(lumorra::testing::postClick(sink, {200, 50}, 0));
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        main.poll();
        return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<std::int32_t>{kPersonsTarget});
    source->stop();
    // Runs what is still queued on `main` while the tap and the source exist.
    main.poll();
}

}  // namespace
}  // namespace lumorra::host
