#include "LumorraRemoteMac/agentcontrol/HostAgentFrameEncoder.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include "AgentFrameTestSupport.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>


namespace lumorra::host {
namespace {

using testing_pictures::faultOf;

// A display at (100, 50) of 1600 × 1000 points and 2880 × 1800 pixels: at a longer edge of 800 one frame
// pixel spans two points.
class HostAgentFrameEncoderTest : public ::testing::Test {
protected:
    HostAgentFrameEncoderTest() {
        encoder.geometry = [this](std::uint32_t displayId) -> std::optional<HostDisplayGeometry> {
            geometryAsked.push_back(displayId);
            return geometry;
        };
        encoder.grab = [this](std::uint32_t) { return picture; };
        encoder.pointer = [this] { return pointer; };
        encoder.jpeg = [](const HostCoverImage&, double) {
            return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xff, 0xd8});
        };
        encoder.counter = &counter;
    }

    HostAgentFrame capture(const std::vector<HostRect>& blocked = {}) const {
        return encoder.capture(7, 3, 800, blocked, true, 1'700'000'000'123);
    }

    std::optional<HostDisplayGeometry> geometry = HostDisplayGeometry{"7", HostRect{100, 50, 1600, 1000}, 2880, 1800};
    std::optional<platform::BGRAPicture> picture = testing_pictures::gradient(2880, 1800);
    std::optional<HostPoint> pointer;
    std::vector<std::uint32_t> geometryAsked;
    FrameCounter counter;
    HostAgentFrameEncoder encoder;
};

TEST_F(HostAgentFrameEncoderTest, TheFrameCarriesTheGeometryAnAgentAimsWith) {
    pointer = HostPoint{900, 550};
    const HostAgentFrame frame = capture();
    EXPECT_EQ(frame, (HostAgentFrame{"f_1", 3, "7", 1'700'000'000'123, 800, 500, 2.0, {0xff, 0xd8}, HostPoint{400, 250},
                                     {}, true}));
    EXPECT_EQ(capture().frameId, "f_2");
    EXPECT_EQ(geometryAsked, (std::vector<std::uint32_t>{7, 7}));
}

TEST_F(HostAgentFrameEncoderTest, BlockedRectsAreClippedToTheFrameOrDropped) {
    const HostAgentFrame frame = capture({
        {120, 90, 200, 100},   // inside
        {2000, 50, 10, 10},    // right of the display
        {120, 0, 10, 20},      // above it
        {80, 30, 40, 40},      // over the top left corner
        {1680, 1030, 40, 40},  // over the bottom right corner
        {300, 300, 0, 10},     // no width
    });
    EXPECT_EQ(frame.blockedRects,
              (std::vector<HostRect>{{10, 20, 100, 50}, {0, 0, 10, 10}, {790, 490, 10, 10}}));
}

TEST_F(HostAgentFrameEncoderTest, TheCursorIsOnlyReportedInsideTheDisplay) {
    struct Row {
        std::optional<HostPoint> at;
        std::optional<HostPoint> cursor;
    };
    for (const Row& row : std::vector<Row>{{HostPoint{100, 50}, HostPoint{0, 0}},
                                           {HostPoint{1699, 1049}, HostPoint{799.5, 499.5}},
                                           {HostPoint{1700, 60}, std::nullopt},
                                           {HostPoint{200, 1050}, std::nullopt},
                                           {HostPoint{99.9, 60}, std::nullopt},
                                           {HostPoint{200, 49}, std::nullopt},
                                           {std::nullopt, std::nullopt}}) {
        pointer = row.at;
        EXPECT_EQ(capture().cursor, row.cursor) << (row.at ? row.at->x : -1) << "," << (row.at ? row.at->y : -1);
    }
}

TEST_F(HostAgentFrameEncoderTest, NoGeometryIsALostDisplayAndNoPictureAFailedCapture) {
    bool grabbed = false;
    encoder.grab = [&](std::uint32_t) {
        grabbed = true;
        return picture;
    };
    geometry.reset();
    EXPECT_EQ(faultOf([&] { capture(); }), HostAgentFrameFault::displayLost);
    EXPECT_FALSE(grabbed);
    geometry = HostDisplayGeometry{"7", HostRect{0, 0, 100, 100}, 100, 100};
    picture.reset();
    EXPECT_EQ(faultOf([&] { capture(); }), HostAgentFrameFault::captureFailed);
    encoder.jpeg = [](const HostCoverImage&, double) { return std::optional<std::vector<std::uint8_t>>(); };
    picture = testing_pictures::gradient(100, 100);
    EXPECT_EQ(faultOf([&] { capture(); }), HostAgentFrameFault::frameTooLarge);
    EXPECT_EQ(counter.nextId(), "f_1") << "a failed capture takes no id";
}

TEST(HostAgentFrameEncoderX11Test, ALiveCaptureShowsAWindowWhereItIs) {
    lumorra::testing::XvfbServer server({"-noreset"}, "320x240x24");
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    const lumorra::testing::XDisplayConnection client = lumorra::testing::openXDisplay(server.display);
    ASSERT_TRUE(client);
    const Window window = XCreateSimpleWindow(client.get(), DefaultRootWindow(client.get()), 200, 120, 80, 60, 0, 0,
                                              0x00FF00);
    XMapWindow(client.get(), window);
    XSync(client.get(), False);

    auto windows = std::make_shared<platform::SystemWindowServer>(
        server.display,
        std::make_shared<lumorra::testing::FixedHostPermissions>(
            platform::HostPermissionSnapshot{.screenRecording = true}),
        "unix:path=/nonexistent/lumorra-test-bus");
    auto applications = std::make_shared<lumorra::testing::FixedRunningApplications>(
        std::map<std::int64_t, std::string>{});
    auto direct = std::make_shared<HostDirectDisplayFrame>(windows, applications, std::string("/opt/lumorra/LumorraNative"));
    auto input = std::make_shared<platform::XTestInputSink>(server.display);
    input->warp({250, 150});
    FrameCounter counter;
    HostAgentFrameEncoder encoder = HostAgentFrameEncoder::live(direct, windows, input);
    encoder.counter = &counter;

    const std::uint32_t display = windows->mainDisplayID();  // the RandR monitor's number
    const HostAgentFrame frame = encoder.capture(display, 1, 800, {}, false, 5);
    EXPECT_EQ(frame.displayId, std::to_string(display));
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
    EXPECT_DOUBLE_EQ(frame.pointsPerPixel, 1.0);
    EXPECT_EQ(frame.cursor, (HostPoint{250, 150}));

    const auto decoded = testing_pictures::decodedJpeg(frame.jpeg, "agent-x11-frame.jpg");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 320);
    ASSERT_EQ(decoded->height, 240);
    const auto channel = [&](int x, int y, int c) {
        return static_cast<int>(decoded->rgb[(static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 3 +
                                             static_cast<std::size_t>(c)]);
    };
    // Green inside the window, not outside it (JPEG is lossy: compare loosely, away from the edges).
    EXPECT_LT(channel(240, 150, 0), 60);
    EXPECT_GT(channel(240, 150, 1), 190);
    EXPECT_LT(channel(240, 150, 2), 60);
    EXPECT_LT(channel(100, 60, 1), 100);
    EXPECT_LT(channel(260, 220, 1), 100);
}

}  // namespace
}  // namespace lumorra::host
