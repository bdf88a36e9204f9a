/*
 * Exercises how a MacRuntime turns host permission snapshots into model state, running loops and
 * launch agent registrations, and how it records feedback and handles a rejected host credential.
 * A test builds the runtime with make or remake, sets the model's intent or phase, drives one step
 * and lets the manual clock run until idle before it reads the model, the trace log and the
 * doubles' recordings. Cases that need an account call activate first, and bind after it when a
 * held credential matters too. The process role decides much of the outcome: the host role runs
 * presence and availability, the dashboard syncs the two jobs.
 */
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "tests/runtime/MacRuntimeBench.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using namespace runtime_doubles;
using lumorra::testing::TestTask;
using platform::HostPermissionSnapshot;
using Status = MacLaunchAtLoginStatus;

// Bound credentials and the default of rejected() share this id, so they match unless a test
// passes another version or id.
const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";
const RemoteControllerIdentity kController{"device-a1b2c3", "iPhone · A1B2C3"};

// The model, log, clock, store and account context come from the bench; the fixture adds the
// doubles that the runtime is built with and that the tests read afterwards.
class MacRuntimePermissionTest : public ::testing::Test, protected MacRuntimeBench {
protected:
    // Members are destroyed after this body, so the runtime is shut down while its doubles and the
    // bench still exist.
    ~MacRuntimePermissionTest() override { shutDown(built, sessions); }

    // A fresh runtime and model for the next case of a table.
    void remake(MacRemoteProcessRole role, HostPermissionSnapshot granted = {true, true}, bool reclaims = true) {
        // The old runtime stops before the log is cleared, so nothing it traces on the way down is
        // counted in the next case.
        shutDown(built, sessions);
        log->clear();
        // The new model gets the same defaults object as the earlier one, so whatever a model
        // keeps there carries over between cases. The agents and the feedback recorder are not
        // renewed either.
        model = std::make_shared<MacAppModel>(OnlinePhase{}, true, defaults, clock);
        make(role, granted, reclaims);
    }

    // Does not shut down a runtime built earlier; a test that needs several goes through remake.
    void make(MacRemoteProcessRole role, HostPermissionSnapshot granted = {true, true}, bool reclaims = true,
              bool withFeedback = true) {
        // The fixture keeps its own handle, so a test can count how often the runtime asked for a
        // snapshot. A new double per build starts that count at zero.
        permissions = std::make_shared<lumorra::testing::FixedHostPermissions>(granted);
        MacRuntimeEnvironment environment = this->environment();
        // An exit requested by the runtime must not end the test process.
        environment.exit = [](int) {};
        // The feedback clock captures the fixture and reads feedbackTime at each call, not once at
        // construction. Without feedback the recorder argument is null, while the fixture's own
        // recorder still exists for the test to inspect.
        built = std::make_shared<MacRuntime>(
            permissions, store, std::make_shared<UnusedEnrollmentService>(),
            std::make_unique<lumorra::testing::UnavailableHostControlPlane>(),
            withFeedback ? feedback : nullptr, [this] { return feedbackTime; }, std::make_shared<IdleLaunchAtLogin>(),
            lockAgent, hostAgent, std::make_shared<IdleStatusStore>(), std::make_shared<SystemMacRemoteHostRecycler>(),
            std::make_shared<CountingPrewarmer>(), role, MacRuntime::defaultPresenceInterval,
            std::make_shared<SystemMacAppRelauncher>(), std::make_shared<FakePowerBackend>(),
            std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(), reclaims, std::move(environment));
    }
    // Activates the account, so an enrolment authorization with its context is active.
    ScriptedTokenSource& activate() {
        enrol(*built);
        // The cast to a reference throws std::bad_cast if the active source is not the scripted
        // one, so a wrong setup shows here and not in a later expectation.
        return dynamic_cast<ScriptedTokenSource&>(*built->activeEnrollmentTokenSource());
    }
    std::shared_ptr<FakeSession> adoptSession() {
        auto session = std::make_shared<FakeSession>(MacRemoteSessionRequest{});
        // Kept in the list because shutDown takes the adopted sessions together with the runtime.
        sessions.push_back(session);
        built->adoptSession(session, "session-1");
        return session;
    }
    // Goes straight to the apply step, past the refresh and its account checks. The run until idle
    // lets tasks that the step started or cancelled settle before the test looks at them.
    void apply(HostPermissionSnapshot snapshot) {
        built->applyPermissions(snapshot, model);
        clock.runUntilIdle();
    }
    // A failed assertion in here returns from this helper only; the calling test goes on.
    void reclaim(protocol::RemoteHostPublishedStatus status) {
        TestTask<void> step(runtime.main(), built->recoverRejectedHostCredential(std::move(status), model));
        clock.runUntilIdle();
        ASSERT_TRUE(step.succeeded());
    }
    // Sets the two fields that name a credential, host id and version, and leaves the rest of the
    // status at its defaults.
    static protocol::RemoteHostPublishedStatus rejected(std::int64_t version, std::string hostId = kHostID) {
        protocol::RemoteHostPublishedStatus status;
        status.hostId = std::move(hostId);
        status.rejectedCredentialVersion = version;
        return status;
    }

    std::shared_ptr<lumorra::testing::FixedHostPermissions> permissions;
    std::shared_ptr<RecordingAgentService> lockAgent = std::make_shared<RecordingAgentService>();
    std::shared_ptr<RecordingAgentService> hostAgent = std::make_shared<RecordingAgentService>();
    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    // Stands still unless a test changes it, so an event's duration is exactly the offset
    // subtracted from it for the start time.
    core::WallPoint feedbackTime = core::WallPoint(std::chrono::seconds(1'900'000'000));
    std::vector<std::shared_ptr<FakeSession>> sessions;
    // Declared after the doubles, so this handle is released before theirs.
    std::shared_ptr<MacRuntime> built;
};

TEST_F(MacRuntimePermissionTest, TheSnapshotBecomesTheMissingSetAndOnlyBothGrantedClearTheGuidance) {
    struct Case {
        HostPermissionSnapshot snapshot;
        std::set<MacPermission> missing;
        bool guidanceCleared;
        const char* line;
    };
    make(MacRemoteProcessRole::host);
    // The pair reads screen recording first, then accessibility: {true, false} leaves
    // accessibility as the one missing permission.
    for (const Case& c : {
             Case{{true, false}, {MacPermission::accessibility}, false, "permissions screen=true ax=false"},
             Case{{false, true}, {MacPermission::screenRecording}, false, "permissions screen=false ax=true"},
             Case{{true, true}, {}, true, "permissions screen=true ax=true"},
             Case{{false, false}, {MacPermission::screenRecording, MacPermission::accessibility}, false,
                  "permissions screen=false ax=false"},
         }) {
        // Set again for each row, because the row with both granted clears it and the row after
        // that must start from true to show that it stays.
        model->setScreenCaptureGuidedSinceLaunch(true);
        apply(c.snapshot);
        EXPECT_EQ(model->missingPermissions(), c.missing) << c.line;
        EXPECT_TRUE(model->hasPermissionSnapshot());
        EXPECT_EQ(model->screenCaptureGuidedSinceLaunch(), !c.guidanceCleared) << c.line;
        // The log is not cleared between rows; the count of one holds because each row traces a
        // different line.
        EXPECT_EQ(log->count(c.line), 1) << c.line;
    }
}

TEST_F(MacRuntimePermissionTest, AnAgentRunsPresenceAndAvailabilityOnlyWhileRemoteAccessIsWanted) {
    make(MacRemoteProcessRole::host);
    model->setRemoteAccessIntent(true);
    apply({true, true});
    EXPECT_TRUE(built->presenceTask());
    EXPECT_TRUE(built->availabilityTask());

    // Intent stays true and the next snapshot is the same, so the pause alone is what ends both
    // loops.
    model->setRemoteAccessPausedByUser(true);
    apply({true, true});
    EXPECT_FALSE(built->presenceTask());
    EXPECT_FALSE(built->availabilityTask()) << "paused counts as not wanted";
    EXPECT_TRUE(lockAgent->calls.empty()) << "agents do not sync the jobs";
    EXPECT_TRUE(hostAgent->calls.empty());
}

TEST_F(MacRuntimePermissionTest, TurningAccessOffKeepsAControlledSessionOnlyWhileTheScreenCanBeSeen) {
    make(MacRemoteProcessRole::host);
    model->setRemoteAccessIntent(true);
    apply({true, true});
    const auto session = adoptSession();
    // The phase marks the session as controlled by a connected device. That is what lets
    // availability outlive the intent in the next step.
    model->setPhase(ControlledPhase{kController, clock.wall()});
    model->setRemoteAccessIntent(false);

    // Accessibility is lost but the screen can still be captured, which is enough to keep the
    // session.
    apply({true, false});
    EXPECT_TRUE(built->availabilityTask()) << "the connected controller keeps its session";
    EXPECT_EQ(built->activeSession(), session);

    // Now the screen is gone while accessibility is back, so the session has nothing to show and
    // ends.
    apply({false, true});
    EXPECT_FALSE(built->availabilityTask());
    EXPECT_FALSE(built->activeSession());
    // The announcement must come before the finish, and both carry the same reason.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"announce remote_access_disabled", "finish remote_access_disabled"}));
}

TEST_F(MacRuntimePermissionTest, TheDashboardSyncsBothJobsOnEveryStepAndRunsNoHostLoops) {
    make(MacRemoteProcessRole::dashboard);
    // The double keeps this status after a register call, so the second step finds the job
    // unregistered again and registers once more.
    lockAgent->current = Status::notRegistered;
    model->setRemoteAccessIntent(true);
    apply({true, true});
    // Denied permissions do not hold back the registration: the sync follows the intent, not the
    // snapshot.
    apply({false, false});
    EXPECT_EQ(lockAgent->calls, (std::vector<std::string>{"register", "register"}));
    EXPECT_EQ(hostAgent->calls, (std::vector<std::string>{"register", "register"}));
    EXPECT_FALSE(built->presenceTask());
    EXPECT_FALSE(built->availabilityTask());

    lockAgent->current = Status::enabled;
    // The lock job would be left alone in this status when access is off; the host job is still
    // unregistered.
    hostAgent->current = Status::notRegistered;
    model->setRemoteAccessIntent(false);
    apply({true, true});
    EXPECT_EQ(lockAgent->calls.back(), "unregister");
    EXPECT_EQ(hostAgent->calls.back(), "unregister") << "the host job is unregistered whatever its status";
    // Two registrations from the first two steps and one removal from the third.
    EXPECT_EQ(hostAgent->calls.size(), 3u);
}

TEST_F(MacRuntimePermissionTest, TheLockJobIsRegisteredOrUnregisteredOnlyFromTheStatusesThatNeedIt) {
    // Enabling acts on notRegistered and notFound, disabling on enabled and requiresApproval. The
    // other four pairs already have the wanted state or wait for the user, and must cause no call.
    struct Case {
        Status status;
        bool enabling;
        std::vector<std::string> calls;
    };
    make(MacRemoteProcessRole::dashboard);
    for (const Case& c : {
             Case{Status::notRegistered, true, {"register"}},
             Case{Status::notFound, true, {"register"}},
             Case{Status::enabled, true, {}},
             Case{Status::requiresApproval, true, {}},
             Case{Status::enabled, false, {"unregister"}},
             Case{Status::requiresApproval, false, {"unregister"}},
             Case{Status::notRegistered, false, {}},
             Case{Status::notFound, false, {}},
         }) {
        // One runtime and one double serve the whole table, so the calls of the row before have to
        // go first.
        lockAgent->calls.clear();
        lockAgent->current = c.status;
        built->syncLockAgent(c.enabling);
        EXPECT_EQ(lockAgent->calls, c.calls) << macLaunchAtLoginStatusText(c.status) << " enabling=" << c.enabling;
    }
}

TEST_F(MacRuntimePermissionTest, RefusedRegistrationsAreTracedWithTheirCodes) {
    make(MacRemoteProcessRole::dashboard);
    const platform::PlatformError refusal("SMAppServiceErrorDomain", 1, "Operation not permitted");
    // Both jobs are refused with the same error, and a refusal of the lock job must not keep the
    // host job from being tried.
    lockAgent->refusal = refusal;
    hostAgent->refusal = refusal;
    model->setRemoteAccessIntent(true);
    apply({true, true});
    // The traced code joins a short form of the error domain with the error number 1. The host
    // job's line also carries the error's full text.
    EXPECT_EQ(log->count("remote-lock-agent sync failed smappservice_1"), 1);
    EXPECT_EQ(log->count("remote-host-agent sync failed smappservice_1 " + std::string(refusal.what())), 1);

    apply({true, true});
    // The double records a call even when it refuses it, so two steps leave two entries.
    EXPECT_EQ(hostAgent->calls.size(), 2u) << "the next step tries again";
}

TEST_F(MacRuntimePermissionTest, WithoutAuthorizationAnAgentAppliesAtOnceAndTheDashboardNothing) {
    make(MacRemoteProcessRole::host, {true, false});
    // The clock is not run before the checks below, so the snapshot must have been applied inside
    // this call, with no task left behind.
    built->refreshPermissions(model, MacPermissionRefreshTrigger::bootstrap);
    EXPECT_EQ(model->missingPermissions(), std::set<MacPermission>{MacPermission::accessibility});
    EXPECT_FALSE(built->permissionRefreshTask());

    remake(MacRemoteProcessRole::dashboard, {true, false});
    built->refreshPermissions(model, MacPermissionRefreshTrigger::bootstrap);
    clock.runUntilIdle();
    // The dashboard does not even ask for a snapshot without an account. The double is new since
    // remake, so the host's earlier call is not in this count.
    EXPECT_EQ(permissions->calls(), 0);
    EXPECT_FALSE(model->hasPermissionSnapshot());
}

TEST_F(MacRuntimePermissionTest, OnlyTheNewestOfTwoRefreshesAppliesAndClearsTheCheck) {
    make(MacRemoteProcessRole::dashboard, {true, false});
    activate();
    built->refreshPermissions(model, MacPermissionRefreshTrigger::appActivated);
    EXPECT_TRUE(model->isCheckingPermissions());
    // Comes before the clock runs, so the first refresh is replaced before it has read a snapshot.
    built->refreshPermissions(model, MacPermissionRefreshTrigger::beforeSession);
    // Read before the run, because the generation is cleared once the newest refresh ends.
    const std::optional<core::Uuid> newest = built->permissionRefreshGeneration();
    clock.runUntilIdle();

    EXPECT_EQ(log->count("permission refresh trigger=appActivated"), 1);
    EXPECT_EQ(log->count("permission refresh trigger=beforeSession"), 1);
    EXPECT_EQ(log->count("permissions screen=true ax=false"), 1) << "the first refresh applied nothing";
    // Both refreshes trace their trigger, yet one snapshot is read: the superseded one stops
    // before it asks.
    EXPECT_EQ(permissions->calls(), 1);
    EXPECT_TRUE(newest.has_value());
    EXPECT_FALSE(model->isCheckingPermissions());
    EXPECT_FALSE(built->permissionRefreshTask());
    EXPECT_FALSE(built->permissionRefreshGeneration());
    EXPECT_EQ(model->missingPermissions(), std::set<MacPermission>{MacPermission::accessibility});
}

TEST_F(MacRuntimePermissionTest, ARefreshWhoseAccountChangesAtTheSnapshotAppliesNothing) {
    struct Case {
        const char* name;
        std::deque<bool> answers;  // the session checks: at the call, before and after the snapshot
        int snapshots;
        bool started;
    };
    // The first false answer ends the refresh. With {true, true, false} the snapshot is read once
    // and then dropped, because the account was no longer current when it arrived.
    for (const Case& c : {
             Case{"stale at the call", {false}, 0, false},
             Case{"stale before the snapshot", {true, false}, 0, true},
             Case{"stale after the snapshot", {true, true, false}, 1, true},
         }) {
        remake(MacRemoteProcessRole::host, {true, false});
        activate();
        // Set after activation, so checks made while enrolling cannot use up the scripted answers.
        dynamic_cast<ScriptedTokenSource&>(*built->activeEnrollmentTokenSource()).answers = c.answers;
        built->refreshPermissions(model, MacPermissionRefreshTrigger::periodicSetupCheck);
        clock.runUntilIdle();
        EXPECT_EQ(log->count("permission refresh trigger=periodicSetupCheck"), c.started ? 1 : 0) << c.name;
        EXPECT_EQ(permissions->calls(), c.snapshots) << c.name;
        EXPECT_FALSE(model->hasPermissionSnapshot()) << c.name;
        // The checking flag and the task have to be cleared on the abandoned paths too, or the
        // model would stay in the checking state.
        EXPECT_FALSE(model->isCheckingPermissions()) << c.name;
        EXPECT_FALSE(built->permissionRefreshTask()) << c.name;
    }
}

TEST_F(MacRuntimePermissionTest, FeedbackEventsCarryTheirBucketAndTheBestContextAtHand) {
    make(MacRemoteProcessRole::dashboard);
    using Category = MacFeedbackDiagnosticEventCategory;
    using Code = MacFeedbackClientDiagnosticCode;
    using Outcome = MacFeedbackDiagnosticOutcome;
    const MacAuthRequestContext given{"grace@example.com", 1, 2};

    // With no start time given the event falls into the shortest bucket.
    built->recordFeedbackEvent(Category::remoteEnrollment, Code::remoteEnrollmentFailed, Outcome::failure);
    // 1200 ms lies between 500 ms and 2 s. The context passed in is used as it stands.
    built->recordFeedbackEvent(Category::remoteEnrollment, Code::operationSucceeded, Outcome::success,
                               feedbackTime - 1200ms, given);
    ScriptedTokenSource& source = activate();
    // 12 s falls into the bucket from 10 to 30 s. No context is passed, so the one of the
    // authorization activated just above is taken.
    built->recordFeedbackEvent(Category::remoteEnrollment, Code::operationCancelled, Outcome::cancelled,
                               feedbackTime - 12s);

    // Asserted, because the lines below index into the vector.
    ASSERT_EQ(feedback->events.size(), 3u);
    EXPECT_EQ(feedback->events[0].first, (MacFeedbackDiagnosticEvent{Category::remoteEnrollment, Code::remoteEnrollmentFailed,
                                                                      Outcome::failure, feedbackTime,
                                                                      MacFeedbackDurationBucket::under100Milliseconds}));
    EXPECT_FALSE(feedback->events[0].second) << "no context given and no authorization";
    EXPECT_EQ(feedback->events[1].first.duration, MacFeedbackDurationBucket::milliseconds500To2Seconds);
    EXPECT_EQ(feedback->events[1].second, given);
    EXPECT_EQ(feedback->events[2].first.duration, MacFeedbackDurationBucket::seconds10To30);
    EXPECT_EQ(feedback->events[2].second, source.context) << "the active authorization's context";
}

TEST_F(MacRuntimePermissionTest, WithoutARecorderAnEventGoesNowhere) {
    // The last argument leaves the runtime without a recorder; the call must then return without
    // touching one.
    make(MacRemoteProcessRole::host, {true, true}, true, false);
    built->recordFeedbackEvent(MacFeedbackDiagnosticEventCategory::auth, MacFeedbackClientDiagnosticCode::unknownError,
                               MacFeedbackDiagnosticOutcome::unknown);
    EXPECT_TRUE(feedback->events.empty());
}

TEST_F(MacRuntimePermissionTest, ARejectedCredentialIsRememberedAndHostingStops) {
    make(MacRemoteProcessRole::host);
    activate();
    bind({kHostID, 7, "Studio Mac"}, *context);
    model->setRemoteAccessIntent(true);
    apply({true, true});
    // Hosting has to be running here, or the checks that it stopped would prove nothing.
    ASSERT_TRUE(built->availabilityTask());

    TestTask<void> step(runtime.main(), built->hostCredentialRejected(model));
    clock.runUntilIdle();
    ASSERT_TRUE(step.succeeded());
    EXPECT_EQ(log->count("host credential rejected version=7"), 1);
    // The rejection is remembered as host id and version together, so a later credential can be
    // told apart from this one.
    EXPECT_EQ(built->rejectedHostCredential(), (RemoteHostCredentialRejection{kHostID, 7}));
    EXPECT_FALSE(built->presenceTask());
    EXPECT_FALSE(built->availabilityTask());
}

TEST_F(MacRuntimePermissionTest, AMirroredRejectionOfTheHeldCredentialIsReclaimedOnce) {
    make(MacRemoteProcessRole::dashboard);
    activate();
    bind({kHostID, 7, "Studio Mac"}, *context);

    // The process holds version 7. This status names the right host with version 8, the next one
    // the right version with another host, and either mismatch is enough to ignore it.
    reclaim(rejected(8));
    reclaim(rejected(7, "1d2e3f40-5a6b-4c7d-8e9f-a0b1c2d3e4f5"));
    EXPECT_EQ(log->count("host credential re-register version=7"), 0) << "not the credential this process holds";
    EXPECT_FALSE(built->recoveredHostCredential());

    model->setPhase(LinkingPhase{});
    reclaim(rejected(7));
    EXPECT_FALSE(built->recoveredHostCredential()) << "an enrolment is already running";

    // The attempt refused while linking must leave no mark, or this same rejection could not be
    // reclaimed now.
    model->setPhase(OnlinePhase{});
    reclaim(rejected(7));
    // The repeat of a rejection already acted on must not register the host a second time.
    reclaim(rejected(7));
    EXPECT_EQ(log->count("host credential re-register version=7"), 1);
    EXPECT_EQ(built->recoveredHostCredential(), (RemoteHostCredentialRejection{kHostID, 7}));
}

TEST_F(MacRuntimePermissionTest, OnlyAReclaimingDashboardWithAnAccountReclaims) {
    struct Case {
        const char* name;
        MacRemoteProcessRole role;
        bool reclaims;
        bool activated;
    };
    // Each row misses one condition: the dashboard role, the right to reclaim, or an active
    // account.
    for (const Case& c : {Case{"agent", MacRemoteProcessRole::host, true, true},
                          Case{"not signed for reclaim", MacRemoteProcessRole::dashboard, false, true},
                          Case{"no account", MacRemoteProcessRole::dashboard, true, false}}) {
        remake(c.role, {true, true}, c.reclaims);
        // Without an account the bench's context is not read, so the last row skips the binding as
        // well.
        if (c.activated) {
            activate();
            bind({kHostID, 7, "Studio Mac"}, *context);
        }
        reclaim(rejected(7));
        EXPECT_FALSE(built->recoveredHostCredential()) << c.name;
        EXPECT_EQ(log->count("host credential re-register version=7"), 0) << c.name;
    }
}

}  // namespace
}  // namespace lumorra::mackit
