#include "LumorraRemoteProtocol/host/RemoteCursorEchoGate.h"
#include "LumorraRemoteProtocol/host/RemoteCursorLocalPrediction.h"
#include "LumorraRemoteProtocol/host/RemoteCursorOverlayLayout.h"
#include "LumorraRemoteProtocol/host/RemoteCursorReconciler.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace lumorra::protocol {
namespace {

using testing::thrownCode;
namespace Prediction = RemoteCursorLocalPrediction;
namespace Layout = RemoteCursorOverlayLayout;

const std::optional<std::string> displayA = "1";
const std::optional<std::string> displayB = "2";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

RemoteCursorState cursor(std::uint64_t sequence, const std::string& display = "1", double x = 0.5, double y = 0.5,
                         bool visible = true) {
    return RemoteCursorState(sequence, display, x, y, 1920, 1080, visible, "arrow");
}

TEST(RemoteCursorReconciler, InSequenceForTheActiveDisplay) {
    RemoteCursorReconciler reconciler;
    EXPECT_EQ(reconciler.receive(cursor(5), displayA, std::nullopt), cursor(5));
    EXPECT_EQ(reconciler.receive(cursor(5), displayA, std::nullopt), std::nullopt);
    EXPECT_EQ(reconciler.receive(cursor(4), displayA, std::nullopt), std::nullopt);
    EXPECT_EQ(reconciler.receive(cursor(9, "2"), displayA, std::nullopt), std::nullopt);
    EXPECT_EQ(reconciler.lastSequence(), 5u);  // another display does not raise it
    EXPECT_EQ(reconciler.receive(cursor(6), displayA, std::nullopt), cursor(6));
    EXPECT_EQ(reconciler.receive(cursor(7, "2"), std::nullopt, std::nullopt), cursor(7, "2"));  // no active display

    const RemoteCursorReconciler before = reconciler;
    EXPECT_EQ(thrownCode([&] { reconciler.receive(cursor(0), displayA, std::nullopt); }), "invalid_wire_value");
    EXPECT_EQ(thrownCode([&] { reconciler.receive(cursor(99, "1", 1.5), displayA, std::nullopt); }),
              "invalid_wire_value");
    EXPECT_EQ(reconciler, before);
}

TEST(RemoteCursorReconciler, HoldsTheSwitchTargetsState) {
    RemoteCursorReconciler reconciler;
    ASSERT_TRUE(reconciler.receive(cursor(3), displayA, std::nullopt));
    reconciler.beginDisplaySwitch();
    EXPECT_EQ(reconciler.receive(cursor(4), displayA, displayB), std::nullopt);  // the old display: dropped
    EXPECT_EQ(reconciler.lastSequence(), 3u);
    EXPECT_EQ(reconciler.receive(cursor(5, "2"), displayA, displayB), std::nullopt);
    EXPECT_EQ(reconciler.receive(cursor(6, "2", 0.1), displayA, displayB), std::nullopt);
    EXPECT_EQ(reconciler.lastSequence(), 6u);
    EXPECT_EQ(reconciler.activate("2"), cursor(6, "2", 0.1));
    EXPECT_EQ(reconciler.activate("2"), std::nullopt);

    ASSERT_EQ(reconciler.receive(cursor(7, "2"), displayA, displayB), std::nullopt);
    EXPECT_EQ(reconciler.activate("1"), std::nullopt);
    EXPECT_EQ(reconciler.deferred(), std::nullopt);  // dropped by the activation of another display

    ASSERT_EQ(reconciler.receive(cursor(8, "2"), displayA, displayB), std::nullopt);
    reconciler.beginDisplaySwitch();
    EXPECT_EQ(reconciler.deferred(), std::nullopt);
    EXPECT_EQ(reconciler.lastSequence(), 8u);

    ASSERT_EQ(reconciler.receive(cursor(9, "2"), displayA, displayB), std::nullopt);
    EXPECT_EQ(reconciler.receive(cursor(10, "2"), displayB, std::nullopt), cursor(10, "2"));
    EXPECT_EQ(reconciler.deferred(), std::nullopt);  // an accepted state drops the held one

    reconciler.reset();
    EXPECT_EQ(reconciler, RemoteCursorReconciler{});
    EXPECT_EQ(reconciler.receive(cursor(1), displayA, std::nullopt), cursor(1));
}

TEST(RemoteCursorEchoGate, SuppressesEchoesUntilTheHostCatchesUp) {
    RemoteCursorEchoGate gate;
    EXPECT_EQ(gate.receiveInbound(cursor(1)), cursor(1));
    gate.beginLocalMotion();
    EXPECT_EQ(gate.receiveInbound(cursor(2)), std::nullopt);
    gate.endLocalMotion(cursor(3, "1", 0.5, 0.5));
    EXPECT_EQ(gate.receiveInbound(cursor(4, "1", 0.52, 0.5)), std::nullopt);  // 38.4 points away
    EXPECT_FALSE(gate.isIdle());
    EXPECT_EQ(gate.receiveInbound(cursor(5, "1", 0.51, 0.5)), cursor(5, "1", 0.51, 0.5));  // 19.2 points
    EXPECT_TRUE(gate.isIdle());
    EXPECT_EQ(gate.predicted(), std::nullopt);

    gate.beginLocalMotion();
    gate.endLocalMotion(std::nullopt);
    EXPECT_TRUE(gate.isIdle());
    EXPECT_EQ(gate.receiveInbound(cursor(6, "1", 0.9)), cursor(6, "1", 0.9));

    gate.beginLocalMotion();
    gate.reset();
    EXPECT_EQ(gate, RemoteCursorEchoGate{});
}

TEST(RemoteCursorEchoGate, ClosenessInTheReferencesLogicalSize) {
    const auto at = [](double x, double y, double w, double h) { return RemoteCursorState(1, "1", x, y, w, h, true, "arrow"); };
    // 1/64 of the reference's height: exactly 24 points at 1536, 25 at 1600.
    EXPECT_TRUE(RemoteCursorEchoGate::isClose(at(0.5, 0.5, 10, 10), at(0.5, 0.5 + 1.0 / 64, 1920, 1536)));
    EXPECT_FALSE(RemoteCursorEchoGate::isClose(at(0.5, 0.5, 10, 10), at(0.5, 0.5 + 1.0 / 64, 1920, 1600)));
    EXPECT_FALSE(RemoteCursorEchoGate::isClose(at(0.5, 0.5, 1920, 1080), at(0.52, 0.5, 1920, 1080)));
    EXPECT_TRUE(RemoteCursorEchoGate::isClose(at(0.5, 0.5, 1920, 1080), at(0.52, 0.5, 1000, 1000)));
    // Sides of 1 or less count as 1: normalised distance itself.
    EXPECT_TRUE(RemoteCursorEchoGate::isClose(at(0, 0, 1, 1), at(1, 1, 0.5, 0)));
}

TEST(RemoteCursorLocalPrediction, TakeoverStartsAtTheCentre) {
    EXPECT_EQ(Prediction::takeover(std::nullopt, "1", 1920, 1080), RemoteCursorState(1, "1", 0.5, 0.5, 1920, 1080, true, "arrow"));
    EXPECT_EQ(Prediction::takeover(cursor(4), "1", 1920, 1080), std::nullopt);  // the host's cursor is shown

    const RemoteCursorState hidden(7, "9", 0.2, 0.3, 2560, 1440, false, "ibeam", RemoteInputReceipt{3, 1});
    EXPECT_EQ(Prediction::takeover(hidden, "1", 1920, 1080), RemoteCursorState(7, "9", 0.5, 0.5, 2560, 1440, true, "arrow"));
    RemoteCursorState unsized = hidden;
    unsized.displayId = "";
    unsized.logicalWidth = inf;
    unsized.logicalHeight = 0;
    EXPECT_EQ(Prediction::takeover(unsized, "1", 800, 600), RemoteCursorState(7, "1", 0.5, 0.5, 800, 600, true, "arrow"));

    EXPECT_EQ(Prediction::takeover(std::nullopt, "", 1920, 1080), std::nullopt);
    EXPECT_EQ(Prediction::takeover(std::nullopt, "1", nan, 1080), std::nullopt);
    EXPECT_EQ(Prediction::takeover(std::nullopt, "1", 1920, -1), std::nullopt);
}

TEST(RemoteCursorLocalPrediction, RelativeMovesClampToTheDisplay) {
    const RemoteSize pixels{1920, 1080};
    const auto moved = Prediction::predictRelative(cursor(3, "1", 0.75, 0.5), 960, -108, "1", pixels);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->normalizedX, 1);
    EXPECT_DOUBLE_EQ(moved->normalizedY, 0.4);
    EXPECT_EQ(moved->sequence, 3u);

    RemoteCursorState acknowledged = cursor(3, "1", 0.5, 0.5).acknowledging(RemoteInputReceipt{2, 1});
    acknowledged.kind = "";
    const auto cleaned = Prediction::predictRelative(acknowledged, -1e9, 0, "1", pixels);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->normalizedX, 0);
    EXPECT_EQ(cleaned->inputReceipt, std::nullopt);
    EXPECT_EQ(cleaned->kind, "arrow");

    // From a takeover, with the remote pixels as logical size.
    EXPECT_EQ(Prediction::predictRelative(std::nullopt, 192, 0, "1", pixels),
              RemoteCursorState(1, "1", 0.6, 0.5, 1920, 1080, true, "arrow"));

    EXPECT_EQ(Prediction::predictRelative(cursor(3), nan, 0, "1", pixels), std::nullopt);
    EXPECT_EQ(Prediction::predictRelative(cursor(3), 0, inf, "1", pixels), std::nullopt);
    EXPECT_EQ(Prediction::predictRelative(cursor(3), 1, 1, "1", {0, 1080}), std::nullopt);
    EXPECT_EQ(Prediction::predictRelative(std::nullopt, 1, 1, "", pixels), std::nullopt);
}

TEST(RemoteCursorOverlayLayout, PictureScale) {
    const RemoteSize phone{390, 844};
    EXPECT_DOUBLE_EQ(Layout::pictureScale(phone, {2880, 1800}, 1, std::nullopt), 390.0 / 2880);
    EXPECT_DOUBLE_EQ(Layout::pictureScale(phone, {2880, 1800}, 1, RemoteSize{1440, 900}), 390.0 / 1440);
    EXPECT_DOUBLE_EQ(Layout::pictureScale({1000, 100}, {1000, 1000}, 2, std::nullopt), 0.2);  // the smaller side
    for (double zoom : {0.0, -1.0, nan, inf})
        EXPECT_EQ(Layout::pictureScale(phone, {2880, 1800}, zoom, std::nullopt), 1) << zoom;
    EXPECT_EQ(Layout::pictureScale({0, 844}, {2880, 1800}, 1, std::nullopt), 1);
    EXPECT_EQ(Layout::pictureScale(phone, {2880, 1800}, 1, RemoteSize{0, 900}), 1);
    EXPECT_EQ(Layout::pictureScale(phone, {nan, 1800}, 1, std::nullopt), 1);
}

TEST(RemoteCursorOverlayLayout, ShapesSizesAndHotspots) {
    struct Case {
        const char* kind;
        RemoteSize canvas;
        RemotePoint hotspot;
    };
    const Case cases[] = {
        {"arrow", {11, 16}, {0, 0}},
        {"somethingElse", {11, 16}, {0, 0}},
        {"ibeam", {8, 22}, {0.5, 0.5}},
        {"pointingHand", {18, 18}, {0.32, 0.08}},
        {"openHand", {18, 18}, {0.5, 0.42}},
        {"closedHand", {18, 18}, {0.5, 0.42}},
        {"resizeHorizontal", {16, 16}, {0.5, 0.5}},
        {"resizeVertical", {16, 16}, {0.5, 0.5}},
        {"resizeDiagonal", {16, 16}, {0.5, 0.5}},
        {"crosshair", {16, 16}, {0.5, 0.5}},
        {"notAllowed", {16, 16}, {0.5, 0.5}},
        {"IBeam", {11, 16}, {0, 0}},  // compared as exact text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Layout::canvasPoints(c.kind), c.canvas) << c.kind;
        EXPECT_EQ(Layout::hotspotFraction(c.kind), c.hotspot) << c.kind;
    }

    EXPECT_EQ(Layout::size(2), (RemoteSize{22, 32}));
    EXPECT_EQ(Layout::size("ibeam", 0.5), (RemoteSize{4, 11}));
    for (double scale : {0.0, -2.0, nan, inf}) EXPECT_EQ(Layout::size("ibeam", scale), (RemoteSize{8, 22})) << scale;

    EXPECT_EQ(Layout::viewHotspot({36, 36}, "pointingHand"), (RemotePoint{0.32 * 36, 0.08 * 36}));
    EXPECT_EQ(Layout::viewHotspot({11, 16}), (RemotePoint{0, 0}));
    EXPECT_EQ(Layout::viewCenter({100, 100}, {11, 16}), (RemotePoint{105.5, 108}));
    EXPECT_EQ(Layout::viewCenter({100, 100}, {16, 16}, "crosshair"), (RemotePoint{100, 100}));
    EXPECT_EQ(RemoteCursorOverlayMetrics::width, 6);
    EXPECT_EQ(RemoteCursorOverlayMetrics::height, 9);
}

}  // namespace
}  // namespace lumorra::protocol
