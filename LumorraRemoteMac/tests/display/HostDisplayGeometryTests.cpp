#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace lumorra::host {
namespace {

using Pixels = HostDisplayGeometry::Pixels;
using Normalized = HostDisplayGeometry::Normalized;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A Retina display right of the main one: 1440 x 900 points at (100, 50), 2880 x 1800 pixels.
const HostDisplayGeometry display{"2", {100, 50, 1440, 900}, 2880, 1800};
const HostDisplayGeometry flat{"2", {100, 50, 0, 900}, 2880, 1800};
const HostDisplayGeometry noPixels{"2", {100, 50, 1440, 900}, 0, 1800};

TEST(HostDisplayGeometry, MapsPixelPositionsClampedOntoTheFrame) {
    const struct {
        HostDisplayGeometry geometry;
        Pixels position;
        std::optional<HostPoint> point;
    } rows[] = {
        {display, {1440, 900}, HostPoint{820, 500}},
        {display, {-5, 0}, HostPoint{100, 50}},
        {display, {2 * 2880, 2 * 1800}, HostPoint{1540, 950}},
        {display, {nan, 0}, std::nullopt},
        {display, {0, inf}, std::nullopt},
        {flat, {10, 10}, std::nullopt},
        {noPixels, {10, 10}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.position.pixelX << "," << row.position.pixelY);
        EXPECT_EQ(row.geometry.absolutePoint(row.position), row.point);
    }
}

TEST(HostDisplayGeometry, MapsNormalisedPositionsOnlyWithinZeroToOne) {
    const struct {
        HostDisplayGeometry geometry;
        Normalized position;
        std::optional<HostPoint> point;
    } rows[] = {
        {display, {0.5, 0.5}, HostPoint{820, 500}},
        {display, {1.0, 0}, HostPoint{1540, 50}},
        {display, {1.0000001, 0}, std::nullopt},
        {display, {-0.0001, 0}, std::nullopt},
        {display, {0, nan}, std::nullopt},
        {flat, {0.5, 0.5}, std::nullopt},
        {noPixels, {0.5, 0.5}, HostPoint{820, 500}},  // the pixel size plays no part here
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.position.normalizedX << "," << row.position.normalizedY);
        EXPECT_EQ(row.geometry.absolutePoint(row.position), row.point);
    }
}

TEST(HostDisplayGeometry, DescribesTheCursorForTheController) {
    EXPECT_EQ(display.cursorState({820, 500}, 7),
              protocol::RemoteCursorState(7, "2", 0.5, 0.5, 2880, 1800, true, "arrow"));

    const struct {
        HostDisplayGeometry geometry;
        HostPoint point;
        std::uint64_t sequence;
        std::optional<double> normalizedX;
        bool visible;
    } rows[] = {
        {display, {90, 500}, 1, 0.0, false},     // 10 points left of the display
        {display, {1540, 500}, 1, 1.0, false},   // on x + width: outside the half-open frame
        {display, {100, 50}, 1, 0.0, true},      // the top left corner is inside
        {display, {nan, 500}, 1, 0.0, false},
        {display, {820, 500}, 0, std::nullopt, false},
        {flat, {100, 500}, 1, std::nullopt, false},
        {noPixels, {820, 500}, 1, 0.5, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.point.x << "," << row.point.y << " #" << row.sequence);
        const auto state = row.geometry.cursorState(row.point, row.sequence);
        ASSERT_EQ(state.has_value(), row.normalizedX.has_value());
        if (!state) continue;
        EXPECT_EQ(state->normalizedX, *row.normalizedX);
        EXPECT_EQ(state->isVisible, row.visible);
        EXPECT_EQ(state->logicalWidth, static_cast<double>(row.geometry.pixelWidth));
    }
}

TEST(HostDisplayGeometry, EqualityReadsEveryField) {
    HostDisplayGeometry other = display;
    EXPECT_EQ(other, display);
    other.pixelWidth = 1440;
    other.pixelHeight = 900;
    EXPECT_NE(other, display);
}

}  // namespace
}  // namespace lumorra::host
