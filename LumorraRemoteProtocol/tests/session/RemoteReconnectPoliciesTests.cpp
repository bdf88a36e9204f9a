// The small reconnect values: loss action, schedule, readiness and budget.
#include "LumorraRemoteProtocol/session/RemoteReconnectBudget.h"
#include "LumorraRemoteProtocol/session/RemoteReconnectReadinessPolicy.h"
#include "LumorraRemoteProtocol/session/RemoteReconnectSchedule.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalLossPolicy.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumorra::protocol {
namespace {

// Without a ready transport the session is rebuilt whatever the other flags say. With one, the
// peer is kept if input was never requested, or if it was requested and control was confirmed.
// Requested but unconfirmed input forces a rebuild.
TEST(RemoteSignalLossPolicy, KeepsThePeerOnlyWithAReadyControlTransportAndConfirmedInput) {
    using Action = RemoteSignalLossAction;
    const struct {
        bool ready, inputRequested, controlReadyReceived;
        Action action;
    } cases[] = {
        {false, false, false, Action::rebuildSession},          {false, true, true, Action::rebuildSession},
        {true, false, false, Action::preserveEstablishedPeer},  {true, true, true, Action::preserveEstablishedPeer},
        {true, true, false, Action::rebuildSession},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteSignalLossPolicy::action(c.ready, c.inputRequested, c.controlReadyReceived), c.action);
}

TEST(RemoteReconnectSchedule, DelaySeconds) {
    // Attempts up to 1 start at once, negative numbers included. The wait then grows by a second
    // per attempt to 3 at attempt 4, jumps to 5 at attempt 5 and stays there, as attempt 9 shows.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 5}, {9, 5}};
    for (const auto& [attempt, seconds] : cases) EXPECT_EQ(RemoteReconnectSchedule::delaySeconds(attempt), seconds) << attempt;
}

// The first check is the one passing combination, and each later one changes a single argument.
// Any one condition is thus enough to keep the reconnect going.
TEST(RemoteReconnectReadinessPolicy, FinishesOnlyWhenStreamingWithFrameAndControl) {
    const auto streaming = RemoteSessionState::streaming();
    EXPECT_TRUE(RemoteReconnectReadinessPolicy::shouldFinish(streaming, true, true, false, false));
    EXPECT_FALSE(RemoteReconnectReadinessPolicy::shouldFinish(streaming, true, true, true, false));
    EXPECT_FALSE(RemoteReconnectReadinessPolicy::shouldFinish(streaming, true, true, false, true));
    EXPECT_FALSE(RemoteReconnectReadinessPolicy::shouldFinish(streaming, false, true, false, false));
    EXPECT_FALSE(RemoteReconnectReadinessPolicy::shouldFinish(streaming, true, false, false, false));
    EXPECT_FALSE(RemoteReconnectReadinessPolicy::shouldFinish(RemoteSessionState::connected(), true, true, false, false));
    // Session states are compared as exact text, so a capital letter alone makes this a different
    // state.
    EXPECT_FALSE(RemoteReconnectReadinessPolicy::shouldFinish(RemoteSessionState("Streaming"), true, true, false, false));
}

// Numbers start at 0, so a maximum of 2 hands out 0 and 1 and then nothing.
TEST(RemoteReconnectBudget, HandsOutNumberedAttemptsUpToItsMaximum) {
    RemoteReconnectBudget budget(2);
    EXPECT_EQ(budget.takeNextAttempt(), 0);
    EXPECT_EQ(budget.takeNextAttempt(), 1);
    EXPECT_EQ(budget.takeNextAttempt(), std::nullopt);
    // The refused call is not counted, so attempts stays at the maximum.
    EXPECT_EQ(budget.attempts(), 2);
    // Reset restarts the numbering as well as the allowance.
    budget.reset();
    EXPECT_EQ(budget.takeNextAttempt(), 0);

    // A maximum of zero or below gives no attempt at all. It does not mean unlimited.
    for (std::int64_t maximum : {0, -1}) EXPECT_EQ(RemoteReconnectBudget(maximum).takeNextAttempt(), std::nullopt);

    // An absent maximum is what removes the limit; a hundred calls in a row still return
    // consecutive numbers.
    RemoteReconnectBudget unlimited(std::nullopt);
    for (std::int64_t expected = 0; expected < 100; ++expected) EXPECT_EQ(unlimited.takeNextAttempt(), expected);
}

}  // namespace
}  // namespace lumorra::protocol
