/*
 * Checks the object that coordinates background clean-up and retrying during a reconnect. It holds
 * at most one phase, tied to an attempt token, plus an optional retry request for that attempt.
 * Beginning a phase replaces the previous one, and calls carrying another attempt's token leave
 * the phase alone. Finishing, completing or cancelling clears both phase and request.
 */
#include "LumorraRemoteProtocol/session/RemoteReconnectHandoff.h"

#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptFence.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Disposition = RemoteReconnectFinishDisposition;

// The fence must stay declared before the tokens, since members are initialised in declaration
// order and both tokens come from it. GoogleTest builds a new fixture for each test, so no phase
// carries over.
class RemoteReconnectHandoffTest : public ::testing::Test {
protected:
    RemoteConnectionAttemptFence fence;
    const RemoteConnectionAttemptToken a = fence.begin();
    const RemoteConnectionAttemptToken b = fence.begin();
    RemoteReconnectHandoff handoff;
};

TEST_F(RemoteReconnectHandoffTest, BackgroundCleanupDefersResumeAndHidesTheTransport) {
    EXPECT_FALSE(handoff.shouldDeferResume());
    EXPECT_TRUE(handoff.transportAvailable(true));
    EXPECT_FALSE(handoff.transportAvailable(false));

    handoff.beginBackgroundCleanup(a);
    EXPECT_TRUE(handoff.shouldDeferResume());
    // A live transport is reported as unavailable during clean-up. Outside it the argument is
    // passed through, and retrying never turns false into true.
    EXPECT_FALSE(handoff.transportAvailable(true));

    handoff.beginRetrying(a);
    EXPECT_FALSE(handoff.shouldDeferResume());
    EXPECT_TRUE(handoff.transportAvailable(true));
    EXPECT_FALSE(handoff.transportAvailable(false));
}

TEST_F(RemoteReconnectHandoffTest, RetryRequestIsReportedOnceWhenItsPhaseEnds) {
    handoff.beginRetrying(a);
    // The request names attempt b while a is retrying, so it is refused and nothing is remembered.
    EXPECT_FALSE(handoff.requestRetry(b));
    EXPECT_FALSE(handoff.retryRequestedAttempt());
    EXPECT_TRUE(handoff.requestRetry(a));
    // Finishing with the wrong token must not use up the request, which is why the right token
    // still reports it on the next line.
    EXPECT_EQ(handoff.finishDisposition(b), Disposition::ignored);
    EXPECT_EQ(handoff.finishDisposition(a), Disposition::retryRequested);
    EXPECT_FALSE(handoff.phase());
    EXPECT_FALSE(handoff.retryRequestedAttempt());
    // The phase is already gone, so a second finish is ignored and a late request is refused.
    EXPECT_EQ(handoff.finishDisposition(a), Disposition::ignored);
    EXPECT_FALSE(handoff.requestRetry(a));

    // A request made during a clean-up is reported when it finishes.
    handoff.beginBackgroundCleanup(a);
    EXPECT_TRUE(handoff.requestRetry(a));
    EXPECT_EQ(handoff.finishDisposition(a), Disposition::retryRequested);
}

TEST_F(RemoteReconnectHandoffTest, ANewPhaseForgetsTheRetryRequest) {
    handoff.beginRetrying(a);
    ASSERT_TRUE(handoff.requestRetry(a));
    // The new phase drops the request made for a, so b ends as plainly finished.
    handoff.beginRetrying(b);
    EXPECT_EQ(handoff.finishDisposition(b), Disposition::finished);
}

TEST_F(RemoteReconnectHandoffTest, CompletingTheCleanupEndsOnlyThatCleanup) {
    struct Case {
        bool attemptIsCurrent;
        bool appIsActive;
    };
    // The result is true only when the attempt is current and the app is active, yet the phase
    // ends in all three cases. A false result therefore does not mean that the clean-up is still
    // running.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        handoff.beginBackgroundCleanup(a);
        ASSERT_TRUE(handoff.requestRetry(a));
        EXPECT_FALSE(handoff.completeBackgroundCleanup(b, true, true));
        EXPECT_EQ(handoff.completeBackgroundCleanup(a, c.attemptIsCurrent, c.appIsActive),
                  c.attemptIsCurrent && c.appIsActive);
        EXPECT_FALSE(handoff.phase());
        // The request made during the clean-up is dropped without being reported.
        EXPECT_FALSE(handoff.retryRequestedAttempt());
    }

    // Completion applies to a clean-up phase only. The token matches here, but the phase is
    // retrying and stays in place.
    handoff.beginRetrying(a);
    EXPECT_FALSE(handoff.completeBackgroundCleanup(a, true, true));
    EXPECT_EQ(handoff.phase(), RemoteReconnectPhase::retrying(a));
}

TEST_F(RemoteReconnectHandoffTest, FinishAndCancel) {
    // The boolean form folds three outcomes into two: finished and retryRequested both give true,
    // ignored gives false. Callers that must act on a retry need the disposition instead.
    handoff.beginRetrying(a);
    EXPECT_TRUE(handoff.finish(a));  // finished
    handoff.beginBackgroundCleanup(a);
    handoff.requestRetry(a);
    EXPECT_TRUE(handoff.finish(a));  // retryRequested
    EXPECT_FALSE(handoff.finish(a));  // ignored

    handoff.beginRetrying(b);
    handoff.requestRetry(b);
    // Cancelling takes no token and ends whichever phase is open, so the later finish for b finds
    // nothing.
    handoff.cancel();
    EXPECT_FALSE(handoff.phase());
    EXPECT_FALSE(handoff.retryRequestedAttempt());
    EXPECT_EQ(handoff.finishDisposition(b), Disposition::ignored);
}

}  // namespace
}  // namespace lumorra::protocol
