#include "LumorraRemoteProtocol/presentation/RemotePresentedFrameOperation.h"

#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptFence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

TEST(RemoteFramePresentationTimingTest, PresentationUptime) {
    using T = RemoteFramePresentationTiming;
    EXPECT_EQ(T::presentationUptime(10, 12, 100, 97), 98.0);
    EXPECT_EQ(T::presentationUptime(12, 12, 100, 97), 100.0);  // at the callback itself
    EXPECT_EQ(T::presentationUptime(10, 12, 100, 98), 98.0);   // at the submission itself
    EXPECT_FALSE(T::presentationUptime(10, 12, 100, 99));      // before the submission
    EXPECT_FALSE(T::presentationUptime(13, 12, 100, 97));      // after the callback
    EXPECT_FALSE(T::presentationUptime(0, 12, 100, 97));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {-1.0, nan, inf}) {
        EXPECT_FALSE(T::presentationUptime(bad, 12, 100, 97));
        EXPECT_FALSE(T::presentationUptime(10, bad, 100, 97));
        EXPECT_FALSE(T::presentationUptime(10, 12, bad, 97));
        EXPECT_FALSE(T::presentationUptime(10, 12, 100, bad));
    }
}

class RemotePresentedFrameOperationTest : public ::testing::Test {
public:
    RemotePresentedFrameOperationTest() {
        current = RemoteFramePresentationContext{renderer, generation, attempt, switchToken};
        fence.acknowledge(switchToken, 7);
    }

    // The frame's context is the current one unless a test changes it.
    RemotePresentedFrameOperation frame(std::optional<std::uint32_t> marker) const {
        return RemotePresentedFrameOperation(12, marker, current);
    }

    struct Facts {
        RemoteSessionState sessionState = RemoteSessionState::streaming();
        RemoteControllerState controllerState = RemoteControllerState::controlling();
        bool controlTransportReady = true;
        bool isDisconnecting = false;
        bool awaitingSwitchFrame = true;
        std::optional<RemoteConnectionGeneration> generation;
        std::optional<RemoteConnectionAttemptToken> attempt;
        std::optional<RemoteDisplaySwitchToken> pendingSwitch;
        std::optional<RemoteConnectionAttemptToken> pendingSwitchAttempt;
    };
    Facts facts() const {
        Facts f;
        f.generation = generation;
        f.attempt = attempt;
        f.pendingSwitch = switchToken;
        f.pendingSwitchAttempt = attempt;
        return f;
    }

    bool commit(const RemotePresentedFrameOperation& op, const Facts& f) {
        return op.commitDisplaySwitch(
            current, f.generation, f.attempt, f.pendingSwitch, f.pendingSwitchAttempt, f.sessionState,
            f.controllerState, f.controlTransportReady, f.isDisconnecting, f.awaitingSwitchFrame, fence,
            [this](std::uint32_t marker) {
                calls.push_back("enqueue " + std::to_string(marker));
                return enqueueAccepts;
            },
            [this] { calls.push_back("consumeGate"); });
    }

    RemoteConnectionAttemptFence attempts;
    const RemoteConnectionAttemptToken attempt = attempts.begin();
    const RemoteConnectionAttemptToken otherAttempt = attempts.begin();
    const RemoteConnectionGeneration generation{"session-1"};
    const RemoteFramePresentationToken renderer;
    RemoteDisplayPresentationFence fence;
    const RemoteDisplaySwitchToken switchToken = fence.beginSwitch(attempt);
    RemoteFramePresentationContext current{renderer, std::nullopt, std::nullopt, std::nullopt};
    bool enqueueAccepts = true;
    std::vector<std::string> calls;
};

TEST_F(RemotePresentedFrameOperationTest, BelongsOnlyToTheCurrentContextWithGenerationAndAttempt) {
    EXPECT_TRUE(frame(7).belongsToConnection(current, generation, attempt));
    EXPECT_FALSE(frame(7).belongsToConnection(current, RemoteConnectionGeneration("session-2"), attempt));
    EXPECT_FALSE(frame(7).belongsToConnection(current, std::nullopt, attempt));
    EXPECT_FALSE(frame(7).belongsToConnection(current, generation, std::nullopt));
    EXPECT_FALSE(frame(7).belongsToConnection(current, generation, otherAttempt));
    RemoteFramePresentationContext otherRenderer = current;
    otherRenderer.rendererToken = RemoteFramePresentationToken();
    EXPECT_FALSE(frame(7).belongsToConnection(otherRenderer, generation, attempt));

    // Equal contexts that both carry no generation do not belong to any connection.
    const RemoteFramePresentationContext bare{renderer, std::nullopt, attempt, std::nullopt};
    EXPECT_FALSE(RemotePresentedFrameOperation(1, 7, bare).belongsToConnection(bare, std::nullopt, attempt));
}

TEST_F(RemotePresentedFrameOperationTest, CommitsOnceAfterQueueingTheAcknowledgement) {
    EXPECT_TRUE(commit(frame(7), facts()));
    EXPECT_EQ(calls, (std::vector<std::string>{"enqueue 7", "consumeGate"}));
    EXPECT_FALSE(fence.owns(switchToken));

    calls.clear();
    EXPECT_FALSE(commit(frame(7), facts()));
    EXPECT_TRUE(calls.empty());
}

TEST_F(RemotePresentedFrameOperationTest, ARefusedEnqueueKeepsTheSwitchForALaterFrame) {
    enqueueAccepts = false;
    EXPECT_FALSE(commit(frame(7), facts()));
    EXPECT_EQ(calls, (std::vector<std::string>{"enqueue 7"}));
    EXPECT_TRUE(fence.owns(switchToken));

    enqueueAccepts = true;
    calls.clear();
    EXPECT_TRUE(commit(frame(7), facts()));
    EXPECT_EQ(calls, (std::vector<std::string>{"enqueue 7", "consumeGate"}));
}

TEST_F(RemotePresentedFrameOperationTest, NoCommitWithoutEveryCondition) {
    struct Case {
        const char* name;
        void (*change)(Facts&, const RemotePresentedFrameOperationTest&);
    };
    const Case cases[] = {
        {"connected", [](Facts& f, const auto&) { f.sessionState = RemoteSessionState::connected(); }},
        {"viewing", [](Facts& f, const auto&) { f.controllerState = RemoteControllerState::viewing(); }},
        {"transport not ready", [](Facts& f, const auto&) { f.controlTransportReady = false; }},
        {"disconnecting", [](Facts& f, const auto&) { f.isDisconnecting = true; }},
        {"not awaiting", [](Facts& f, const auto&) { f.awaitingSwitchFrame = false; }},
        {"other generation", [](Facts& f, const auto&) { f.generation = RemoteConnectionGeneration("session-2"); }},
        {"no generation", [](Facts& f, const auto&) { f.generation.reset(); }},
        {"no attempt", [](Facts& f, const auto&) { f.attempt.reset(); }},
        {"other attempt", [](Facts& f, const auto& t) { f.attempt = t.otherAttempt; }},
        {"switch of another attempt", [](Facts& f, const auto& t) { f.pendingSwitchAttempt = t.otherAttempt; }},
        {"no switch attempt", [](Facts& f, const auto&) { f.pendingSwitchAttempt.reset(); }},
        {"no pending switch", [](Facts& f, const auto&) { f.pendingSwitch.reset(); }},
    };
    for (const Case& c : cases) {
        Facts f = facts();
        c.change(f, *this);
        EXPECT_FALSE(commit(frame(7), f)) << c.name;
        EXPECT_TRUE(calls.empty()) << c.name;
    }
    // Frames without the host's marker, or with another, never commit.
    for (std::optional<std::uint32_t> marker : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{8}}) {
        EXPECT_FALSE(commit(frame(marker), facts()));
        EXPECT_TRUE(calls.empty());
    }
    // A frame handed over before the switch began carries no switch token.
    RemotePresentedFrameOperation early(12, 7, RemoteFramePresentationContext{renderer, generation, attempt, {}});
    current = early.presentationContext;
    EXPECT_FALSE(commit(early, facts()));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fence.owns(switchToken));
}

}  // namespace
}  // namespace lumorra::protocol
