/*
 * Checks the still image of a display that leaves out privacy windows, along with the display
 * geometry and the pixel buffer copy that go with it. The first tests use a scripted window server
 * and look at the window ids an image was requested for, since the scripted picture says nothing
 * about them. The last test draws real windows on an Xvfb server and looks at the pixels. The
 * exclusion registry is shared by the whole process, so the tests have to clear what they put into
 * it.
 */
#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"

#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

// The registry keeps a set per owner; with a name of its own this test can clear its entry without
// touching another owner's.
constexpr std::string_view testOwner = "direct-frame-test";

// Records which windows an image was asked for.
class RecordingWindowServer final : public platform::WindowServer {
public:
    std::optional<platform::SessionDictionary> sessionDictionary() override { return inner.sessionDictionary(); }
    std::uint32_t mainDisplayID() override { return inner.mainDisplayID(); }
    std::optional<std::vector<std::uint32_t>> activeDisplayIDs() override { return inner.activeDisplayIDs(); }
    std::optional<platform::DisplayPixelSize> displayPixelSize(std::uint32_t id) override {
        return inner.displayPixelSize(id);
    }
    std::optional<platform::PlatformRect> displayBounds(std::uint32_t id) override { return inner.displayBounds(id); }
    std::vector<platform::PlatformDictionary> windowList() override { return inner.windowList(); }
    std::int64_t modalPanelLevel() override { return inner.modalPanelLevel(); }
    // The request is noted before it is forwarded, so a call that yields no image is counted as
    // well.
    std::optional<platform::BGRAPicture> imageOfWindows(const std::vector<std::uint32_t>& ids) override {
        requested.push_back(ids);
        return inner.imageOfWindows(ids);
    }
    std::optional<platform::BGRAPicture> imageOfOnScreenWindows(const platform::PlatformRect& rect) override {
        return inner.imageOfOnScreenWindows(rect);
    }
    std::optional<platform::BGRAPicture> imageOfDisplay(std::uint32_t id) override { return inner.imageOfDisplay(id); }
    // Answers without asking inner, so inner's own preflight setting has no effect through this
    // class.
    bool preflightScreenCapture() override { return true; }
    std::unique_ptr<Observation> observeReconfiguration(std::function<void()> changed) override {
        return inner.observeReconfiguration(std::move(changed));
    }

    lumorra::testing::ScriptedWindowServer inner;
    std::vector<std::vector<std::uint32_t>> requested;
};

// The default pid 10 belongs to another application in the fixture's table; pid 20 is the one that
// matches the frame's own identity.
platform::PlatformDictionary window(std::int64_t number, std::string name = "", std::int64_t pid = 10) {
    return {{std::string(platform::WindowInfoKeys::number), number},
            {std::string(platform::WindowInfoKeys::name), std::move(name)},
            {std::string(platform::WindowInfoKeys::ownerPID), pid}};
}

// Rows are 8 bytes longer than their pixels, so code that assumes packed rows fails: a width of 3
// gives a stride of 3 * 4 + 8 = 20 bytes.
platform::BGRAPicture picture(std::int64_t width, std::int64_t height, std::uint8_t fill) {
    const auto stride = static_cast<std::size_t>(width) * 4 + 8;  // padded rows
    return {width, height, stride, std::vector<std::uint8_t>(stride * static_cast<std::size_t>(height), fill)};
}

class HostDirectDisplayFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Window 6 is an own cover: it has the cover's title and its pid 20 maps to the identity
        // given to the frame. The order of the list matters, because the request has to keep it.
        server->inner.windows = {window(5), window(6, std::string(HostLocalPrivacyCover::title), 20), window(7),
                                 window(8)};
        server->inner.windowsImage = picture(2, 2, 1);
    }
    // The registry outlives the fixture, so an entry left here would change the exclusions of
    // later tests in the same process.
    void TearDown() override { HostCaptureExclusionRegistry::shared().set({}, testOwner); }

    std::shared_ptr<RecordingWindowServer> server = std::make_shared<RecordingWindowServer>();
    std::shared_ptr<lumorra::testing::FixedRunningApplications> applications =
        std::make_shared<lumorra::testing::FixedRunningApplications>(
            std::map<std::int64_t, std::string>{{10, "com.other"}, {20, "ai.lumorra.host"}});
    HostDirectDisplayFrame frame{server, applications, std::string("ai.lumorra.host")};
};

TEST_F(HostDirectDisplayFrameTest, RegistryWindowsAndOwnCoversAreLeftOutOfTheImage) {
    HostCaptureExclusionRegistry::shared().set({7}, testOwner);
    const auto image = frame.imageExcludingPrivacyCovers({0, 0, 100, 100});
    ASSERT_TRUE(image);
    ASSERT_EQ(server->requested.size(), 1U);
    EXPECT_EQ(server->requested[0], (std::vector<std::uint32_t>{5, 8}));  // front-to-back order kept
}

TEST_F(HostDirectDisplayFrameTest, NoImageWhenNothingIsExcludedLockedAllExcludedOrTheCallFails) {
    // Nothing excluded but the own cover: take it away to have an empty set.
    server->inner.windows = {window(5), window(7)};
    // With no registry entry and no cover there is nothing to leave out, so the answer is empty
    // and the window server is not asked for an image.
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));
    EXPECT_TRUE(server->requested.empty());

    HostCaptureExclusionRegistry::shared().set({5, 7}, testOwner);
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));  // every window excluded
    EXPECT_TRUE(server->requested.empty());

    // Window 9 is left once 5 and 7 are excluded, so this is the first step that reaches the image
    // call and the request count becomes 1.
    server->inner.windows.push_back(window(9));
    server->inner.windowsImage.reset();
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));  // the image call fails
    EXPECT_EQ(server->requested.size(), 1U);

    server->inner.windowsImage = picture(2, 2, 1);
    // Windows and picture are both available again, so only the lock can explain the empty answer;
    // the count stays at 1 because no image is requested.
    platform::SessionDictionary locked;
    locked.emplace(std::string(protocol::RemoteLockScreenInputPolicy::screenIsLockedKey), true);
    server->inner.session = locked;
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));
    EXPECT_EQ(server->requested.size(), 1U);
}

TEST_F(HostDirectDisplayFrameTest, GeometryComesFromTheDisplaysSizes) {
    EXPECT_FALSE(frame.geometry(3));
    // The first pair is the size in pixels and the rectangle is the frame in points; the geometry
    // keeps both, 2880x1800 over 1440x900.
    server->inner.displays[1] = {{2880, 1800}, {0, 0, 1440, 900}};
    const auto geometry = frame.geometry(1);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->id, "1");
    EXPECT_EQ(geometry->framePoints, (HostRect{0, 0, 1440, 900}));
    EXPECT_EQ(geometry->pixelWidth, 2880);
    EXPECT_EQ(geometry->pixelHeight, 1800);
    // A pixel width of 0 gives no geometry even though the bounds are valid.
    server->inner.displays[2] = {{0, 1800}, {0, 0, 1440, 900}};
    EXPECT_FALSE(frame.geometry(2));
}

TEST_F(HostDirectDisplayFrameTest, APixelBufferIsANewBGRACopyOfThePicture) {
    EXPECT_FALSE(HostDirectDisplayFrame::pixelBuffer(picture(0, 4, 1)));
    auto short_ = picture(3, 2, 1);
    // The pixels now hold 20 bytes where two rows need 40; the copy has to refuse this instead of
    // reading past the end.
    short_.pixels.resize(short_.bytesPerRow);  // one row missing
    EXPECT_FALSE(HostDirectDisplayFrame::pixelBuffer(short_));

    auto source = picture(3, 2, 0);
    // Row 1 starts at byte 20 and its three pixels end at offset 11, so this marks byte 31. A copy
    // that took rows as 12 bytes long would miss it.
    source.pixels[source.bytesPerRow + 11] = 0xAB;  // last byte of the second row
    const auto first = HostDirectDisplayFrame::pixelBuffer(source);
    const auto second = HostDirectDisplayFrame::pixelBuffer(source);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->format(), platform::PixelFormat::bgra);
    EXPECT_EQ(first->width(), 3);
    EXPECT_EQ(first->height(), 2);
    platform::PixelBufferLock lock(*first, platform::PixelBufferLockMode::readOnly);
    ASSERT_TRUE(lock.locked());
    // The new buffer has a stride of its own, which may differ from the source's 20 bytes, so the
    // row offset comes from the buffer.
    EXPECT_EQ(first->baseAddress(0)[first->bytesPerRow(0) + 11], 0xAB);
}

// A mapped solid window of `rgb` (0xRRGGBB) claiming `pid`, titled as asked.
Window solidWindow(Display* d, int x, int y, int size, unsigned long rgb, long pid, const char* title = nullptr) {
    // The window is twice as wide as it is high: size 100 gives 200x100.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(size) * 2,
                                         static_cast<unsigned>(size), 0, 0, rgb);
    if (title) XStoreName(d, w, title);
    // Xlib takes format 32 property data as an array of long, whatever the width of long is, which
    // is why pid is a long here.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    // Waits until the server has handled the requests, since the capture looks through another
    // connection and could otherwise miss the window.
    XSync(d, False);
    return w;
}

TEST(HostDirectDisplayFrameX11Test, ARegistryWindowAndAnOwnCoverNeverShowWhatLiesUnderThemDoes) {
    lumorra::testing::XvfbServer server({"-noreset"}, "320x240x24");  // Xvfb composes by default
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    const lumorra::testing::XDisplayConnection client = lumorra::testing::openXDisplay(server.display);
    ASSERT_TRUE(client);
    constexpr unsigned long red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;
    solidWindow(client.get(), 0, 0, 100, red, 10);  // 200x100
    const Window registered = solidWindow(client.get(), 20, 20, 20, blue, 10);
    solidWindow(client.get(), 120, 20, 20, green, 20, std::string(HostLocalPrivacyCover::title).c_str());

    auto windows = std::make_shared<platform::SystemWindowServer>(
        server.display,
        std::make_shared<lumorra::testing::FixedHostPermissions>(
            platform::HostPermissionSnapshot{.screenRecording = true}),
        "unix:path=/nonexistent/lumorra-test-bus");
    auto applications = std::make_shared<lumorra::testing::FixedRunningApplications>(
        std::map<std::int64_t, std::string>{{10, "/usr/bin/other"}, {20, "/opt/lumorra/LumorraNative"}});
    HostDirectDisplayFrame frame{windows, applications, std::string("/opt/lumorra/LumorraNative")};
    // On X11 the window's XID serves as the window id in the registry.
    HostCaptureExclusionRegistry::shared().set({static_cast<std::uint32_t>(registered)}, testOwner);
    const auto image = frame.imageExcludingPrivacyCovers({0, 0, 320, 240});
    // Cleared before the assertions below, which may leave the test early; there is no fixture
    // here to clean up.
    HostCaptureExclusionRegistry::shared().set({}, testOwner);

    ASSERT_TRUE(image);
    ASSERT_GE(image->width, 200);
    ASSERT_GE(image->height, 100);
    const auto rgb = [&](std::int64_t x, std::int64_t y) {
        // Pixels are stored as B, G, R, A, so byte 2 is red; the result has the 0xRRGGBB form of
        // the colours above.
        const std::uint8_t* p = image->pixels.data() + image->bytesPerRow * static_cast<std::size_t>(y) +
                                static_cast<std::size_t>(x) * 4;
        return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
    };
    // The blue window covers x 20 to 59 and y 20 to 39, the green one x 120 to 159 in the same
    // rows, so both points lie inside a window that was left out.
    EXPECT_EQ(rgb(40, 30), red);   // under the registered window
    EXPECT_EQ(rgb(150, 30), red);  // under the own cover
    for (std::int64_t y = 0; y < image->height; ++y) {
        for (std::int64_t x = 0; x < image->width; ++x) {
            const auto colour = rgb(x, y);
            ASSERT_TRUE(colour != blue && colour != green) << "a left-out window shows at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace lumorra::host
