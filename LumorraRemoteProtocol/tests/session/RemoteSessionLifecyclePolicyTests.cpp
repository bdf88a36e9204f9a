/*
 * Checks the decisions taken when the app's visibility changes or a session ends. The lifecycle
 * policy turns an event and the presence of a transport into a set of actions, and judges by
 * reason text whether to reconnect or to resume later. A separate policy decides what a lost
 * transport means in the background. These functions only return decisions, so carrying them out
 * is up to the caller.
 */
#include "LumorraRemoteProtocol/session/RemoteSessionLifecyclePolicy.h"

#include "LumorraRemoteProtocol/session/RemoteBackgroundSessionPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using A = RemoteSessionLifecycleAction;
using Ev = RemoteSessionLifecycleEvent;

// The transport matters for one event only: becoming active resumes the session if there is none
// and does nothing otherwise. Going to the background or detaching the interface releases input
// but keeps the session, and a user ending it closes it.
TEST(RemoteSessionLifecyclePolicy, ActionsForEachEvent) {
    const RemoteSessionLifecyclePolicy policy;
    struct Case {
        Ev event;
        // Sets carry no order of execution, so this table does not promise that input is released
        // before the session is closed.
        std::set<A> withTransport;
        std::set<A> withoutTransport;
    };
    const std::vector<Case> table{
        {Ev::sceneActive, {}, {A::resumeSession}},
        {Ev::sceneInactive, {A::releaseInput}, {A::releaseInput}},
        {Ev::sceneBackground, {A::releaseInput, A::preserveSession}, {A::releaseInput, A::preserveSession}},
        {Ev::interfaceDetached, {A::releaseInput, A::preserveSession}, {A::releaseInput, A::preserveSession}},
        {Ev::userEnded, {A::releaseInput, A::closeSession}, {A::releaseInput, A::closeSession}},
    };
    for (const Case& c : table) {
        // The cast lets the enum value be printed when a check fails.
        EXPECT_EQ(policy.actions(c.event, true), c.withTransport) << static_cast<int>(c.event);
        EXPECT_EQ(policy.actions(c.event, false), c.withoutTransport) << static_cast<int>(c.event);
    }
}

TEST(RemoteSessionLifecyclePolicy, ReconnectFollowsTheRecoverableEndReasons) {
    const RemoteSessionLifecyclePolicy policy;
    // The list mixes plausible reasons with an empty one, one in different case and one with a
    // trailing space. Each is compared with the recovery policy, so the two decisions cannot drift
    // apart for these texts.
    for (const std::string reason : {"peer_unreachable_timeout", "host_restarting", "authorization_expired", "",
                                     "remote_session_closed", "Host_Restarting", "network_interrupted "})
        EXPECT_EQ(policy.shouldReconnect(reason), RemoteSignalRecoveryPolicy::isRecoverableEndReason(reason)) << reason;
    // The loop would still pass if both functions gave the same constant answer. These two lines
    // fix one reason on each side.
    EXPECT_TRUE(policy.shouldReconnect("signal_channel_closed"));
    EXPECT_FALSE(policy.shouldReconnect(""));
}

TEST(RemoteSessionLifecyclePolicy, AutoResumesOnlyAfterTransientFailures) {
    const RemoteSessionLifecyclePolicy policy;
    for (const char* reason : {"remote_connection_timeout", "remote_video_first_frame_timeout",
                               "remote_video_presentation_timeout", "remote_transport_connect_timeout",
                               "remote_transport_closed", "remote_reconnect_exhausted",
                               "webrtc_reliable_data_channel_backpressure"})
        EXPECT_TRUE(policy.shouldAutoResumeAfterForeground(reason)) << reason;
    // Matching is exact: upper case or a trailing underscore is enough to refuse. A closed session
    // and an unavailable relay do not resume by themselves either.
    for (const char* reason : {"remote_session_closed", "", "REMOTE_TRANSPORT_CLOSED", "remote_transport_closed_",
                               "remote_relay_unavailable"})
        EXPECT_FALSE(policy.shouldAutoResumeAfterForeground(reason)) << reason;
}

TEST(RemoteBackgroundSessionPolicy, RebuildsOnlyWhileTheAppIsActive) {
    // The same loss leads to a rebuild while the app is active and to a parked session while it is
    // not.
    EXPECT_EQ(RemoteBackgroundSessionPolicy::transportLossAction(true), RemoteBackgroundTransportLossAction::rebuildSession);
    EXPECT_EQ(RemoteBackgroundSessionPolicy::transportLossAction(false), RemoteBackgroundTransportLossAction::parkSession);
}

}  // namespace
}  // namespace lumorra::protocol
