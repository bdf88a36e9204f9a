#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

constexpr std::string_view testOwner = "direct-frame-test";

// Records which windows an image was asked for.
class RecordingWindowServer final : public platform::WindowServer {
public:
    std::optional<platform::SessionDictionary> sessionDictionary() override { return inner.sessionDictionary(); }
    std::uint32_t mainDisplayID() override { return inner.mainDisplayID(); }
    std::optional<platform::DisplayPixelSize> displayPixelSize(std::uint32_t id) override {
        return inner.displayPixelSize(id);
    }
    std::optional<platform::PlatformRect> displayBounds(std::uint32_t id) override { return inner.displayBounds(id); }
    std::vector<platform::PlatformDictionary> windowList() override { return inner.windowList(); }
    std::optional<platform::BGRAPicture> imageOfWindows(const std::vector<std::uint32_t>& ids) override {
        requested.push_back(ids);
        return inner.imageOfWindows(ids);
    }
    std::optional<platform::BGRAPicture> imageOfOnScreenWindows(const platform::PlatformRect& rect) override {
        return inner.imageOfOnScreenWindows(rect);
    }
    std::optional<platform::BGRAPicture> imageOfDisplay(std::uint32_t id) override { return inner.imageOfDisplay(id); }
    bool preflightScreenCapture() override { return true; }
    std::unique_ptr<Observation> observeReconfiguration(std::function<void()> changed) override {
        return inner.observeReconfiguration(std::move(changed));
    }

    lumorra::testing::ScriptedWindowServer inner;
    std::vector<std::vector<std::uint32_t>> requested;
};

platform::PlatformDictionary window(std::int64_t number, std::string name = "", std::int64_t pid = 10) {
    return {{std::string(platform::WindowInfoKeys::number), number},
            {std::string(platform::WindowInfoKeys::name), std::move(name)},
            {std::string(platform::WindowInfoKeys::ownerPID), pid}};
}

platform::BGRAPicture picture(std::int64_t width, std::int64_t height, std::uint8_t fill) {
    const auto stride = static_cast<std::size_t>(width) * 4 + 8;  // padded rows
    return {width, height, stride, std::vector<std::uint8_t>(stride * static_cast<std::size_t>(height), fill)};
}

class HostDirectDisplayFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        server->inner.windows = {window(5), window(6, std::string(HostLocalPrivacyCover::title), 20), window(7),
                                 window(8)};
        server->inner.windowsImage = picture(2, 2, 1);
    }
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
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));
    EXPECT_TRUE(server->requested.empty());

    HostCaptureExclusionRegistry::shared().set({5, 7}, testOwner);
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));  // every window excluded
    EXPECT_TRUE(server->requested.empty());

    server->inner.windows.push_back(window(9));
    server->inner.windowsImage.reset();
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));  // the image call fails
    EXPECT_EQ(server->requested.size(), 1U);

    server->inner.windowsImage = picture(2, 2, 1);
    platform::SessionDictionary locked;
    locked.emplace(std::string(protocol::RemoteLockScreenInputPolicy::screenIsLockedKey), true);
    server->inner.session = locked;
    EXPECT_FALSE(frame.imageExcludingPrivacyCovers({}));
    EXPECT_EQ(server->requested.size(), 1U);
}

TEST_F(HostDirectDisplayFrameTest, GeometryComesFromTheDisplaysSizes) {
    EXPECT_FALSE(frame.geometry(3));
    server->inner.displays[1] = {{2880, 1800}, {0, 0, 1440, 900}};
    const auto geometry = frame.geometry(1);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->id, "1");
    EXPECT_EQ(geometry->framePoints, (HostRect{0, 0, 1440, 900}));
    EXPECT_EQ(geometry->pixelWidth, 2880);
    EXPECT_EQ(geometry->pixelHeight, 1800);
    server->inner.displays[2] = {{0, 1800}, {0, 0, 1440, 900}};
    EXPECT_FALSE(frame.geometry(2));
}

TEST_F(HostDirectDisplayFrameTest, APixelBufferIsANewBGRACopyOfThePicture) {
    EXPECT_FALSE(HostDirectDisplayFrame::pixelBuffer(picture(0, 4, 1)));
    auto short_ = picture(3, 2, 1);
    short_.pixels.resize(short_.bytesPerRow);  // one row missing
    EXPECT_FALSE(HostDirectDisplayFrame::pixelBuffer(short_));

    auto source = picture(3, 2, 0);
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
    EXPECT_EQ(first->baseAddress(0)[first->bytesPerRow(0) + 11], 0xAB);
}

}  // namespace
}  // namespace lumorra::host
