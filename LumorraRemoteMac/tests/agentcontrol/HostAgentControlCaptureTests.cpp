#include "HostAgentControlCoordinatorFixture.h"

#include "AgentFrameTestSupport.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameEncoder.h"

#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>


namespace lumorra::host::agenttest {
namespace {

using namespace std::chrono_literals;
using protocol::AgentControlPhase;

// Display "1" is 1440 × 900 points of 2880 × 1800 pixels at the origin, "2" is beside it; captures go
// through a real encoder over the test's picture.
class HostAgentControlCaptureTest : public ::testing::Test, public SessionFixture {
protected:
    HostAgentControlCaptureTest() {
        frames->geometryOf = [this](const std::string& id) -> std::optional<HostDisplayGeometry> {
            ++geometryReads;
            if (geometryOverride) return geometryOverride(id);
            if (id == "1") return HostDisplayGeometry{"1", HostRect{0, 0, 1440, 900}, 2880, 1800};
            if (id == "2") return HostDisplayGeometry{"2", HostRect{1440, 0, 800, 600}, 800, 600};
            return std::nullopt;
        };
        encoder.geometry = [this](std::uint32_t id) { return frames->geometryOf(std::to_string(id)); };
        encoder.grab = [this](std::uint32_t) { return picture; };
        encoder.pointer = [] { return std::optional<HostPoint>(HostPoint{720, 450}); };
        encoder.counter = &counter;
        frames->onCapture = [this](const std::string& id, std::uint64_t epoch, std::int64_t maxEdge,
                                   const std::vector<HostRect>& blocked, bool secure, std::int64_t now) {
            edges.push_back(maxEdge);
            if (duringGrab) duringGrab();
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
                throw HostAgentFrameError(HostAgentFrameFault::displayLost);
            }
            return encoder.capture(static_cast<std::uint32_t>(std::stoul(id)), epoch, maxEdge, blocked, secure, now);
        };
    }

    json capture(json fields = json::object()) {
        json body = request("capture");
        body.update(fields);
        return ask(body);
    }
    // An act of one move to (x, y) in the frame's pixels: a remembered frame serves it, any other is stale.
    json moveOn(const std::string& frameId, double x = 1, double y = 1) {
        json body = request("act");
        body["frameId"] = frameId;
        body["epoch"] = state().epoch;
        body["actions"] = json::array({json{{"kind", "move"}, {"x", x}, {"y", y}}});
        return ask(body);
    }

    std::optional<platform::BGRAPicture> picture = testing_pictures::gradient(2880, 1800);
    std::function<std::optional<HostDisplayGeometry>(const std::string&)> geometryOverride;
    std::function<void()> duringGrab;
    int geometryReads = 0;
    std::vector<std::int64_t> edges;
    FrameCounter counter;
    HostAgentFrameEncoder encoder;
};

TEST_F(HostAgentControlCaptureTest, CapturesAreRateLimitedOnTheWallClock) {
    beginCloud();
    ASSERT_EQ(capture()["ok"], true);
    clock.advance(499ms);
    json refused = capture();
    EXPECT_EQ(refused, json::parse(R"({"error":"capture_rate_limited","id":"r1","ok":false,"retryAfterMs":1,"v":1})"));
    clock.advance(1ms);
    ASSERT_EQ(capture()["ok"], true);

    const auto last = clock.wall();
    clock.setWall(last - 1000ms);
    EXPECT_EQ(capture()["retryAfterMs"], 1500) << "a clock stepped back waits for the stored time";
    clock.setWall(last + 499ms);
    EXPECT_EQ(capture()["retryAfterMs"], 1);
    clock.setWall(last + 500ms);
    EXPECT_EQ(capture()["ok"], true);

    // A failed grab keeps its slot.
    clock.setWall(last + 1000ms);
    picture.reset();
    json failed = capture();
    EXPECT_EQ(failed["error"], "capture_failed");
    EXPECT_EQ(failed["state"]["phase"], "active");
    EXPECT_EQ(capture()["error"], "capture_rate_limited");

    // A new begin starts without the slot.
    picture = testing_pictures::gradient(2880, 1800);
    ASSERT_EQ(ask(json{{"v", 1}, {"id", "e"}, {"op", "end"}, {"sessionId", "s1"}, {"reason", "stopped_by_source"}})["ok"],
              true);
    a.reset();
    beginCloud();
    EXPECT_EQ(capture()["ok"], true);
}

TEST_F(HostAgentControlCaptureTest, AFrameIsReturnedRememberedAndCounted) {
    beginCloud();
    indicator->blocked = {HostRect{0, 850, 200, 100}, HostRect{5000, 0, 10, 10}};
    signals->secure = false;
    const json reply = capture(json{{"maxEdge", 800}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const json& frame = reply["frame"];
    EXPECT_EQ(frame.size(), 12u);
    EXPECT_EQ(frame["frameId"], "f_1");
    EXPECT_EQ(frame["displayId"], "1") << "the main display";
    EXPECT_EQ(frame["epoch"], reply["state"]["epoch"]);
    EXPECT_EQ(frame["capturedAt"], wallMs());
    EXPECT_EQ(frame["width"], 800);
    EXPECT_EQ(frame["height"], 500);
    EXPECT_DOUBLE_EQ(frame["pointsPerPixel"].get<double>(), 1.8);
    EXPECT_NEAR(frame["cursor"]["x"].get<double>(), 400, 1e-9);
    ASSERT_EQ(frame["blockedRects"].size(), 1u);
    EXPECT_EQ(frame["secureInput"], false);
    EXPECT_EQ(reply["state"]["frames"], 1);

    const std::string text = frame["jpegBase64"].get<std::string>();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto jpeg = core::base64Decode(text);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(frame["bytes"], jpeg->size());
    EXPECT_LE(jpeg->size(), HostAgentFrameBudget::maxBytes);
    const auto decoded = testing_pictures::decodedJpeg(*jpeg, "agent-frame.jpg");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 800);
    EXPECT_EQ(decoded->height, 500);

    // The remembered frame is the one returned: its last pixel serves an act, the next is outside it.
    EXPECT_EQ(moveOn("f_1", 799, 499)["ok"], true);
    EXPECT_EQ(moveOn("f_1", 800, 1)["error"], "outside_display");
    EXPECT_EQ(moveOn("f_1", 1, 500)["error"], "outside_display");
    // No request shows what the memory holds; it must not keep the picture of each of its frames.
    const auto kept = Access::remembered(*coordinator, "f_1");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->jpeg.empty());
}

TEST_F(HostAgentControlCaptureTest, DisplayAndEdgeChoice) {
    beginCloud();
    struct Row {
        json fields;
        std::vector<HostAgentDisplay> listed;
        std::string display;
        std::int64_t edge;
    };
    const std::vector<HostAgentDisplay> twoDisplays = frames->listed;
    const std::vector<HostAgentDisplay> noMain{{.displayId = "2", .width = 800, .height = 600, .main = false},
                                               {.displayId = "1", .width = 1440, .height = 900, .main = false}};
    const std::vector<Row> rows{
        {json{{"displayId", "2"}}, twoDisplays, "2", 1440},
        {json{{"displayId", 2}, {"maxEdge", 100}}, twoDisplays, "1", 800},
        {json{{"maxEdge", 5000}}, noMain, "2", 1600},
        {json{{"maxEdge", "1000"}}, twoDisplays, "1", 1440},
        {json{{"maxEdge", 1000.7}}, twoDisplays, "1", 1000},
        {json::object(), {}, "", 1440},
    };
    for (const Row& row : rows) {
        frames->listed = row.listed;
        frames->captured.clear();
        edges.clear();
        clock.advance(500ms);
        const json reply = capture(row.fields);
        ASSERT_EQ(frames->captured, std::vector<std::string>{row.display}) << row.fields.dump();
        EXPECT_EQ(edges, std::vector<std::int64_t>{row.edge}) << row.fields.dump();
        if (row.display.empty()) {
            EXPECT_EQ(reply["error"], "display_lost");
            EXPECT_EQ(reply["state"]["phase"], "active");
        } else {
            EXPECT_EQ(reply["frame"]["displayId"], row.display);
        }
    }
}

TEST_F(HostAgentControlCaptureTest, APictureThatNeverFitsIsRefusedWithState) {
    beginCloud();
    // No real JPEG of a 472-pixel picture can pass the budget at the lowest quality, so the encoder stands in
    // for a picture too detailed for every size.
    std::vector<int> widths;
    encoder.jpeg = [&widths](const HostCoverImage& image, double quality) {
        if (quality == 0.72) widths.push_back(image.width);
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(HostAgentFrameBudget::maxBytes + 1));
    };
    const json reply = capture();
    EXPECT_EQ(widths, (std::vector<int>{1440, 1152, 922, 738, 590, 472}));
    EXPECT_EQ(reply["error"], "frame_too_large");
    EXPECT_EQ(reply["state"]["frames"], 0);
    EXPECT_EQ(moveOn("f_1")["error"], "frame_stale");
}

TEST_F(HostAgentControlCaptureTest, ACaptureWaitsForTheSessionToBeActive) {
    beginCloud();
    pause();
    // No wait: the capture is taken while paused.
    for (int wait : {0, -1}) {
        clock.advance(500ms);
        auto task = start(json{{"v", 1}, {"id", "w"}, {"op", "capture"}, {"sessionId", "s1"}, {"waitForActiveMs", wait}}
                              .dump(),
                          a->writer);
        ASSERT_TRUE(task.done()) << wait;
        EXPECT_EQ(json::parse(textOf(*task.value()))["ok"], true);
    }

    clock.advance(500ms);
    auto waiting = start(
        json{{"v", 1}, {"id", "w"}, {"op", "capture"}, {"sessionId", "s1"}, {"waitForActiveMs", 60000}}.dump(),
        a->writer);
    clock.advance(1000ms);
    ASSERT_FALSE(waiting.done()) << (waiting.done() && waiting.value() ? textOf(*waiting.value()) : "");
    indicator->onResume();
    clock.runUntilIdle();
    clock.advance(100ms);
    ASSERT_TRUE(waiting.done()) << "within one poll of the resume";
    const json resumed = json::parse(textOf(*waiting.value()));
    EXPECT_EQ(resumed["state"]["phase"], "active");

    clock.advance(1000ms);  // a person right after Continue is not heard
    pause();
    clock.advance(500ms);
    auto bounded = start(
        json{{"v", 1}, {"id", "w"}, {"op", "capture"}, {"sessionId", "s1"}, {"waitForActiveMs", 60000}}.dump(),
        a->writer);
    clock.advance(44999ms);
    EXPECT_FALSE(bounded.done());
    clock.advance(1ms);
    ASSERT_TRUE(bounded.done()) << "the wait is bounded at 45 s";
    const json stillPaused = json::parse(textOf(*bounded.value()));
    EXPECT_EQ(stillPaused["ok"], true);
    EXPECT_EQ(stillPaused["state"]["phase"], "paused");
}

TEST_F(HostAgentControlCaptureTest, ASessionEndedDuringTheGrabDropsTheFrame) {
    beginCloud();
    // The grab runs on the blocking pool while the coordinator's strand ends the session.
    duringGrab = [this] {
        duringGrab = nullptr;
        asio::co_spawn(runtime.main(), coordinator->endAll(protocol::AgentControlReason::stoppedBySource),
                       asio::detached);
        const auto contexts = runtime.contexts();
        while (contexts[0]->poll() + contexts[1]->poll() > 0) {
        }
    };
    const json reply = capture();
    EXPECT_EQ(reply["error"], "session_not_active");
    EXPECT_EQ(reply["state"]["frames"], 0);
    EXPECT_EQ(capture()["error"], "session_not_active");
    EXPECT_FALSE(capture().contains("state"));
}

TEST_F(HostAgentControlCaptureTest, ALocalFrameNeedsTheSameDisplayBeforeAndAfter) {
    beginLocal();
    int reads = 0;
    geometryOverride = [&reads](const std::string& id) -> std::optional<HostDisplayGeometry> {
        ++reads;
        // Before the grab, inside the encoder, after the grab: the display changes size at the third look.
        return HostDisplayGeometry{id, HostRect{0, 0, 1440, 900}, reads >= 3 ? 1440 : 2880, reads >= 3 ? 900 : 1800};
    };
    EXPECT_EQ(capture(), json::parse(R"({"error":"display_changed","id":"r1","ok":false,"v":1})"));
    EXPECT_EQ(state().frames, 0);
    geometryOverride = nullptr;
    EXPECT_EQ(moveOn("f_1")["error"], "frame_stale");
}

// A local frame serves one act within 30 s of its capture, and only the latest one does.
TEST_F(HostAgentControlCaptureTest, OnlyTheLatestLocalFrameServesAndFor30Seconds) {
    beginLocal();
    const auto take = [this] {
        clock.advance(500ms);
        const json reply = capture();
        if (reply["ok"] != true) throw std::logic_error(reply.dump());
        return reply["frame"]["frameId"].get<std::string>();
    };
    // The lease clock moves alone: the manual clock would run the session's own timers too.
    const std::string fresh = take();
    leaseSkewMs += 29999;
    EXPECT_EQ(moveOn(fresh)["ok"], true);
    EXPECT_EQ(moveOn(fresh)["error"], "frame_stale") << "a local frame serves one act";

    const std::string expired = take();
    leaseSkewMs += 30000;
    EXPECT_EQ(moveOn(expired)["error"], "frame_stale");

    const std::string older = take();
    const std::string latest = take();
    EXPECT_NE(older, latest);
    EXPECT_EQ(moveOn(older)["error"], "frame_stale");
}

}  // namespace
}  // namespace lumorra::host::agenttest
