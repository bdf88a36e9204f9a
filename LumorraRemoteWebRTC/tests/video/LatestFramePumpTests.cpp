/*
 * Checks that the pump hands its consumer the newest pending frames and counts the ones they
 * replace. submit() stores a frame and queues a drain on the executor, here an io_context that
 * runs when a test calls drain() or runs it directly. Frames submitted before that are therefore
 * all pending together, which makes the expected deliveries and drop counts exact.
 */
#include "LumorraRemoteWebRTC/video/LatestFramePump.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

// The pump's queue runs on a context only the test drives, so "before the drain" is exact.
class Pump : public ::testing::Test {
protected:
    // run() leaves the context stopped once it is out of work, so without restart() a second drain
    // would return at once and deliver nothing. The exchange empties the list, so each call
    // reports just its own frames.
    std::vector<std::string> drain() {
        context.restart();
        context.run();
        return std::exchange(delivered, {});
    }

    core::asio::io_context context;
    std::vector<std::string> delivered;
    // Declared after the context and the list it uses, so it is destroyed before them.
    std::optional<LatestFramePump<std::string>> pump{std::in_place, "com.lumorra.test.pump", context.get_executor(),
                                                     [this](std::string frame) { delivered.push_back(frame); }};
};

// A plain frame replaces a pending plain one, while a priority frame replaces whatever is pending.
// In "priority, plain, priority", m2 therefore drops both m1 and p1. A plain frame after a
// priority one leaves it in place and is delivered second.
TEST_F(Pump, KeepsTheNewestPendingFrameOfEachKind) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> submissions;  // frame, priority
        std::vector<std::string> delivered;
        std::int64_t dropped;
    };
    const Case cases[] = {
        {"three plain", {{"p1", false}, {"p2", false}, {"p3", false}}, {"p3"}, 2},
        {"priority then plain", {{"m1", true}, {"p1", false}}, {"m1", "p1"}, 0},
        {"plain then priority", {{"p1", false}, {"m1", true}}, {"m1"}, 1},
        {"two priority", {{"m1", true}, {"m2", true}}, {"m2"}, 1},
        {"priority, plain, priority", {{"m1", true}, {"p1", false}, {"m2", true}}, {"m2"}, 2},
        {"plain, priority, plain", {{"p1", false}, {"m1", true}, {"p2", false}}, {"m1", "p2"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pump for each case starts the submitted and dropped counts at zero again.
        pump.emplace("com.lumorra.test.pump", context.get_executor(),
                     [this](std::string frame) { delivered.push_back(frame); });
        std::vector<std::int64_t> returned;
        for (const auto& [frame, priority] : c.submissions) returned.push_back(pump->submit(frame, priority));
        // submit() returns the running number of submissions, 1 to n, and frames that are dropped
        // later count too.
        std::vector<std::int64_t> expected(c.submissions.size());
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(returned, expected);
        EXPECT_EQ(drain(), c.delivered);
        EXPECT_EQ(pump->dropped(), c.dropped);
        EXPECT_EQ(pump->submitted(), std::int64_t(c.submissions.size()));
    }
}

TEST_F(Pump, ASubmissionAfterTheDrainWentIdleStartsANewDrain) {
    EXPECT_EQ(pump->submit("a", false), 1);
    EXPECT_EQ(drain(), std::vector<std::string>{"a"});
    EXPECT_EQ(drain(), std::vector<std::string>{});
    EXPECT_EQ(pump->submit("b", true), 2);
    EXPECT_EQ(drain(), std::vector<std::string>{"b"});
    EXPECT_EQ(pump->dropped(), 0);
}

TEST_F(Pump, ConsumerRunsOutsideTheLockAndSeesFramesItSubmits) {
    int calls = 0;
    pump.emplace("com.lumorra.test.pump", context.get_executor(), [&](std::string frame) {
        delivered.push_back(frame);
        // Reading the counts and submitting take the pump's lock: this would hang under it.
        EXPECT_EQ(pump->dropped(), 0);
        // Only the first call submits again; doing so on each call would keep the drain from ever
        // running out of work. "a" has already left the pending slot, so "a+" replaces nothing and
        // the drop count stays 0.
        if (++calls == 1) pump->submit(frame + "+", false);
    });
    pump->submit("a", false);
    EXPECT_EQ(drain(), (std::vector<std::string>{"a", "a+"}));
    EXPECT_EQ(pump->submitted(), 2);
}

TEST_F(Pump, AQueuedDrainOfADestroyedPumpDeliversNothing) {
    auto frame = std::make_shared<int>(1);
    std::weak_ptr<int> watch = frame;
    {
        LatestFramePump<std::shared_ptr<int>> shortLived("com.lumorra.test.pump", context.get_executor(),
                                                         [&](std::shared_ptr<int>) { ADD_FAILURE(); });
        // Moving the pointer in leaves the test with only the weak reference, so `watch` expires
        // when the pump lets go of the frame.
        shortLived.submit(std::move(frame), true);
    }
    // Checked before the context runs: the queued drain must not keep the pending frame alive.
    EXPECT_TRUE(watch.expired());
    // Runs the drain that is still queued, which must notice that its pump is gone and not call
    // the consumer.
    context.run();
}

}  // namespace
}  // namespace lumorra::webrtc
