#include "LumorraRemoteProtocol/host/RemoteDisplayTransform.h"

#include <gtest/gtest.h>

#include <limits>

using lumorra::protocol::RemoteContentMode;
using lumorra::protocol::RemoteDisplayRotation;
using lumorra::protocol::RemoteDisplayTransform;
using lumorra::protocol::RemotePoint;
using lumorra::protocol::RemoteSize;

namespace {

RemoteDisplayTransform transform(RemoteSize viewport, RemoteContentMode mode, RemoteDisplayRotation rotation) {
    return {{1920, 1080}, viewport, std::move(mode), rotation};
}

}  // namespace

TEST(RemoteDisplayTransform, MapsViewportPointsToRemotePixels) {
    const auto fit = RemoteContentMode::fit(), fill = RemoteContentMode::fill();
    const auto upright = RemoteDisplayRotation::degrees0();
    const struct {
        const char* name;
        RemoteDisplayTransform transform;
        RemotePoint viewportPoint, expected;
    } cases[] = {
        // Scale 0.5, vertical margin 270.
        {"fit centre", transform({960, 1080}, fit, upright), {480, 540}, {960, 540}},
        {"fit above the picture clamps to the top", transform({960, 1080}, fit, upright), {480, 100}, {960, 0}},
        {"fit below the picture clamps to the bottom", transform({960, 1080}, fit, upright), {480, 1000}, {960, 1080}},
        // Scale 1, horizontal margin -480.
        {"fill", transform({960, 1080}, fill, upright), {0, 0}, {480, 0}},
        {"fill right edge", transform({960, 1080}, fill, upright), {960, 1080}, {1440, 1080}},
        {"unknown mode acts as fit", transform({960, 1080}, RemoteContentMode("stretch"), upright), {480, 100}, {960, 0}},
        {"empty mode acts as fit", transform({960, 1080}, RemoteContentMode(""), upright), {480, 540}, {960, 540}},
        {"90 degrees", transform({1080, 1920}, fit, RemoteDisplayRotation::degrees90()), {100, 200}, {200, 980}},
        {"180 degrees", transform({1920, 1080}, fit, RemoteDisplayRotation::degrees180()), {100, 200}, {1820, 880}},
        {"270 degrees", transform({1080, 1920}, fit, RemoteDisplayRotation::degrees270()), {100, 200}, {1720, 100}},
        {"45 degrees acts as 0", transform({960, 1080}, fit, RemoteDisplayRotation{45}), {480, 540}, {960, 540}},
        {"-90 degrees acts as 0", transform({1920, 1080}, fit, RemoteDisplayRotation{-90}), {100, 200}, {100, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.transform.remotePoint(c.viewportPoint), c.expected) << c.name;
}

TEST(RemoteDisplayTransform, UnusableSizesGiveTheOrigin) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const RemoteSize sizes[] = {{0, 1080}, {1920, -1}, {kNaN, 1080}, {1920, kInf}};
    for (const RemoteSize& size : sizes) {
        const RemoteDisplayTransform remoteEmpty{size, {960, 1080}, {}, {}};
        const RemoteDisplayTransform viewportEmpty{{1920, 1080}, size, {}, {}};
        EXPECT_EQ(remoteEmpty.remotePoint({10, 10}), (RemotePoint{0, 0})) << size.width << "x" << size.height;
        EXPECT_EQ(viewportEmpty.remotePoint({10, 10}), (RemotePoint{0, 0})) << size.width << "x" << size.height;
    }
}

TEST(RemoteDisplayTransform, NonFiniteViewportPointsStayOnTheDisplay) {
    const RemoteDisplayTransform fit{{1920, 1080}, {1920, 1080}, {}, {}};
    constexpr double kInf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(fit.remotePoint({kInf, -kInf}), (RemotePoint{1920, 0}));
    EXPECT_EQ(fit.remotePoint({std::numeric_limits<double>::quiet_NaN(), 5}), (RemotePoint{0, 5}));
}
