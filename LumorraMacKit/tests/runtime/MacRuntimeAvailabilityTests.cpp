#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"
#include "LumorraRemoteMac/power/HostPowerCoordinator.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferCapability.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "tests/runtime/MacAgentControlDoubles.h"
#include "tests/runtime/MacRuntimeBench.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using namespace runtime_doubles;
using lumorra::testing::TestTask;
using Claim = host::HostSessionClaim;
using Profile = protocol::RemoteQualityProfile;
using Preset = protocol::RemoteVideoQualityPreset;

const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";

// One scripted claim answer: a claim, or a failure with a control-plane code, after `takes`.
struct Answer {
    Answer() = default;
    Answer(Claim c, std::optional<std::string> f = std::nullopt, core::Duration t = {})
        : claim(std::move(c)), failure(std::move(f)), takes(t) {}
    Claim claim;
    std::optional<std::string> failure;
    core::Duration takes{};
};

class ScriptedClaims final : public lumorra::testing::UnavailableHostControlPlane {
public:
    explicit ScriptedClaims(lumorra::testing::ManualClock& clock) : clock_(clock) {}

    core::asio::awaitable<host::HostAuthenticationChallenge> startAuthentication(host::HostCredential) override {
        co_return host::HostAuthenticationChallenge{"challenge-0000000001", "nonce", 4'000'000'000'000};
    }
    core::asio::awaitable<Claim> claimSession(host::HostAuthenticationProof, std::int64_t wait,
                                              std::vector<std::string>) override {
        Answer answer;
        {
            std::scoped_lock lock(mutex);
            polls.push_back(clock_.now(core::TimeBase::uptime));
            waits.push_back(wait);
            if (script.empty()) {
                answer = Answer{Claim{}, std::nullopt, 15s};  // the server's long poll with nothing to say
            } else {
                answer = script.front();
                script.pop_front();
            }
        }
        if (answer.takes > 0s) co_await core::sleep(clock_, answer.takes, core::TimeBase::uptime);
        if (answer.failure) throw host::HostControlPlaneError(*answer.failure);
        co_return answer.claim;
    }
    core::asio::awaitable<void> reportSessionState(host::HostAuthenticationProof, std::string sessionId,
                                                   std::optional<std::string> state, std::optional<std::string>,
                                                   std::optional<std::string>) override {
        {
            std::scoped_lock lock(mutex);
            reports.push_back(sessionId + " " + state.value_or("-"));
        }
        if (failReports) throw host::HostControlPlaneError::unavailable();
        co_return;
    }

    std::mutex mutex;
    std::vector<std::string> reports;
    bool failReports = false;
    std::deque<Answer> script;
    std::vector<core::Duration> polls;
    std::vector<std::int64_t> waits;

private:
    lumorra::testing::ManualClock& clock_;  // scripted answer times pass only as the test advances it
};

host::HostClaimedSession claimed(std::string id) {
    host::HostClaimedSession session;
    session.id = std::move(id);
    session.hostId = kHostID;
    session.controllerDeviceId = "ab12-cd34-ef56";
    session.scopes = {"screen", "input"};
    return session;
}

host::HostPendingApproval approval(std::string id) {
    const std::string controller = "phone-" + id;
    return host::HostPendingApproval{id, kHostID, controller, {"screen"}, "2027-01-01T00:00:00Z"};
}

// A socket nothing reads; the room over it is never started.
class IdleSocket final : public protocol::RemoteSignalSocket {
public:
    void resume() override {}
    void cancel(int, std::optional<std::vector<std::uint8_t>>) override {}
    core::asio::awaitable<Message> receive() override { throw std::runtime_error("not read"); }
    core::asio::awaitable<void> send(Message) override { co_return; }
    void sendPing(PongHandler handler) override { handler(nullptr); }
};

class MacRuntimeAvailabilityTest : public ::testing::Test, protected MacRuntimeBench {
protected:
    ~MacRuntimeAvailabilityTest() override { shutDown(built, sessions); }

    void make(std::optional<MacRemoteProcessRole> kind = MacRemoteProcessRole::host) {
        auto service = std::make_unique<ScriptedClaims>(clock);
        claims = service.get();
        MacRuntimeEnvironment environment = this->environment();
        environment.makeSession = [this](MacRemoteSessionRequest request) {
            auto session = std::make_shared<FakeSession>(std::move(request));
            sessions.push_back(session);
            return session;
        };
        environment.exit = [this](int status) { exits.push_back(status); };
        environment.agentControlServices = agentControl;
        built = std::make_shared<MacRuntime>(
            std::make_shared<lumorra::testing::FixedHostPermissions>(), store,
            std::make_shared<UnusedEnrollmentService>(), std::move(service), nullptr, MacRuntime::FeedbackClock{},
            std::make_shared<IdleLaunchAtLogin>(), std::make_shared<IdleAgentService>(),
            std::make_shared<IdleAgentService>(), std::make_shared<IdleStatusStore>(),
            std::make_shared<SystemMacRemoteHostRecycler>(), prewarmer, kind, MacRuntime::defaultPresenceInterval,
            std::make_shared<SystemMacAppRelauncher>(), std::make_shared<FakePowerBackend>(),
            std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(), false, std::move(environment));

        enrol(*built);
        if (HasFatalFailure()) return;
        bind({kHostID, 3, "Studio Mac"}, *context);
    }

    void script(std::vector<Answer> answers) {
        std::scoped_lock lock(claims->mutex);
        for (auto& answer : answers) claims->script.push_back(std::move(answer));
    }
    std::size_t pollCount() {
        std::scoped_lock lock(claims->mutex);
        return claims->polls.size();
    }
    std::vector<core::Duration> pollGaps() {
        std::scoped_lock lock(claims->mutex);
        std::vector<core::Duration> gaps;
        for (std::size_t i = 1; i < claims->polls.size(); ++i) gaps.push_back(claims->polls[i] - claims->polls[i - 1]);
        return gaps;
    }
    void start() {
        built->startAvailability(model);
        clock.runUntilIdle();
    }
    std::shared_ptr<CountingPrewarmer> prewarmer = std::make_shared<CountingPrewarmer>();
    std::shared_ptr<RecordingAgentControlServices> agentControl = std::make_shared<RecordingAgentControlServices>();
    ScriptedClaims* claims = nullptr;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::vector<int> exits;
    std::shared_ptr<MacRuntime> built;
};

TEST_F(MacRuntimeAvailabilityTest, IdlePollsComeASecondApartAndLongPollsRepeatAtOnce) {
    make();
    script({{}, {}, {Claim{}, std::nullopt, 15s}, {}});
    start();
    advance(18s + 500ms);
    const std::vector<core::Duration> gaps = pollGaps();
    ASSERT_GE(gaps.size(), 4u);
    EXPECT_EQ(gaps[0], 1s);
    EXPECT_EQ(gaps[1], 1s);
    EXPECT_EQ(gaps[2], 15s);  // the 15 s poll is followed at once
    EXPECT_EQ(gaps[3], 1s);
    EXPECT_EQ(claims->waits.front(), 15'000);
}

TEST_F(MacRuntimeAvailabilityTest, FailuresBackOffToThirtySecondsAndASuccessResetsTheDelay) {
    make();
    const std::string unavailable(host::HostControlPlaneError::unavailableCode);
    std::vector<Answer> answers(7, Answer{Claim{}, unavailable, {}});
    answers.push_back({Claim{Claim::Approvals{{}}}, std::nullopt, {}});  // success without a wait
    answers.push_back({Claim{}, unavailable, {}});
    script(answers);
    start();
    advance(93s);
    const std::vector<core::Duration> gaps = pollGaps();
    const std::vector<core::Duration> expected{1s, 2s, 4s, 8s, 16s, 30s, 30s, 0s, 1s};
    ASSERT_GE(gaps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gaps[i], expected[i]) << i;
    EXPECT_TRUE(model->remoteAccessIntent());
}

TEST_F(MacRuntimeAvailabilityTest, RejectionRevokesAndEndsTheLoop) {
    make();
    script({{Claim{}, std::string(host::HostControlPlaneError::rejectedCode), {}}});
    start();
    EXPECT_EQ(built->hostPower()->level(), protocol::RemoteHostKeepAwakeLevel::off) << "keep-awake stopped";
    advance(40s, 1s);
    EXPECT_EQ(pollCount(), 1u);
    EXPECT_FALSE(model->remoteAccessIntent());
    EXPECT_EQ(model->phase(), MacAppPhase(RevokedPhase{}));
    EXPECT_FALSE(built->availabilityGeneration());
    EXPECT_EQ(prewarmer->stops, 1);
    // The finished loop keeps its handle until availability is stopped.
    EXPECT_TRUE(built->availabilityTask());
    model->setRemoteAccessIntent(true);
    start();
    EXPECT_EQ(pollCount(), 1u);
    built->stopAvailability("remote_access_disabled", true);
    EXPECT_FALSE(built->availabilityTask());
    start();
    EXPECT_EQ(pollCount(), 2u);
}

TEST_F(MacRuntimeAvailabilityTest, StartingTwiceRunsOneLoop) {
    make();
    script({{}});
    start();
    start();
    EXPECT_EQ(pollCount(), 1u);
    EXPECT_EQ(prewarmer->starts, 2);
    advance(1s);
    EXPECT_EQ(pollCount(), 2u);
}

TEST_F(MacRuntimeAvailabilityTest, APausedModelStartsNothingAndStopsARunningLoop) {
    make();
    model->setRemoteAccessPausedByUser(true);
    start();
    EXPECT_FALSE(built->availabilityTask());
    EXPECT_EQ(prewarmer->starts, 0);

    model->setRemoteAccessPausedByUser(false);
    script({{}});
    start();
    EXPECT_EQ(pollCount(), 1u);
    model->setRemoteAccessPausedByUser(true);
    advance(5s);
    EXPECT_EQ(pollCount(), 1u);
    EXPECT_FALSE(built->availabilityTask()) << "the ended loop clears its handle";
}

TEST_F(MacRuntimeAvailabilityTest, FileOnlySessionEventsShowTransferAndClosing) {
    make();
    host::HostClaimedSession files = claimed("f1");
    files.scopes = {std::string(protocol::RemoteFileTransferCapability::scope)};
    ASSERT_TRUE(files.isFileOnly());
    script({{Claim{Claim::Session{files}}}});
    start();
    ASSERT_EQ(sessions.size(), 1u);
    const RemoteControllerIdentity controller = MacRuntime::controllerIdentity(files);
    TestTask<void> connected(runtime.main(),
                             sessions[0]->request.eventHandler(host::MacRemoteSession::Event::connected()));
    clock.runUntilIdle();
    EXPECT_EQ(model->phase(), MacAppPhase(TransferringFilesPhase{controller}));
    EXPECT_TRUE(log->has("session presentation state=transferringFiles"));
    TestTask<void> closed(runtime.main(),
                          sessions[0]->request.eventHandler(host::MacRemoteSession::Event::closed("done")));
    clock.runUntilIdle();
    EXPECT_FALSE(isSessionPhase(model->phase()));
    EXPECT_TRUE(log->has("session presentation state=ended"));
}

TEST_F(MacRuntimeAvailabilityTest, LocalPrivacyIsObservedOnce) {
    make();
    built->observeLocalPrivacyIfNeeded();
    built->observeLocalPrivacyIfNeeded();
    EXPECT_EQ(notifications->observerCount(std::string(host::HostLocalPrivacyCover::changedNotification)), 1u);
}

TEST_F(MacRuntimeAvailabilityTest, ApprovalsShowTheFirstUnresolvedAndClearWhenGone) {
    make();
    built->resolvingApprovalIDs().insert("A");
    script({{Claim{Claim::Approvals{{approval("A"), approval("B")}}}}});
    start();
    ASSERT_TRUE(model->pendingApproval());
    EXPECT_EQ(model->pendingApproval()->id, "B");
    EXPECT_TRUE(log->has("pending approval B controller=phone-B"));
    built->stopAvailability("remote_access_disabled", false);
    clock.runUntilIdle();

    built->resolvingApprovalIDs().clear();
    script({{Claim{Claim::Approvals{{approval("A")}}}}, {Claim{Claim::Approvals{{}}}}});
    start();
    EXPECT_FALSE(model->pendingApproval()) << "an empty list clears the shown approval";
    built->stopAvailability("remote_access_disabled", false);
    clock.runUntilIdle();

    // A none answer clears a shown approval unless it is being resolved.
    for (bool resolving : {false, true}) {
        script({{Claim{Claim::Approvals{{approval("A")}}}}, {Claim{}, std::nullopt, 2s}});
        start();
        ASSERT_TRUE(model->pendingApproval());
        if (resolving) built->resolvingApprovalIDs().insert("A");
        advance(2s);
        EXPECT_EQ(model->pendingApproval().has_value(), resolving);
        built->stopAvailability("remote_access_disabled", false);
        clock.runUntilIdle();
    }
}

TEST_F(MacRuntimeAvailabilityTest, PrivacyReleaseIsLoggedAndPosted) {
    make();
    script({{Claim{Claim::PrivacyRelease{"r1"}}}});
    start();
    EXPECT_TRUE(log->has("local privacy release requested by phone via=claim request=r1"));
    EXPECT_EQ(notifications->posts(),
              std::vector<std::string>{std::string(host::HostLocalPrivacyCover::releaseRequestedNotification)});
    EXPECT_EQ(pollCount(), 2u) << "no wait after a privacy release";
}

TEST(MacRuntimeSessionTerms, QualityFollowsTheControllerOrTheStoredPreset) {
    struct Case {
        bool adaptive;
        std::optional<std::string> stored;
        Profile requested;
        std::optional<Preset> requestedPreset;
        MacSessionQuality expected;
    };
    const std::vector<Case> cases{
        {true, "smooth", Profile::responsive, std::nullopt, {Profile::sharp, Preset::automatic}},
        {true, std::nullopt, Profile::balanced, Preset::saver, {Profile::sharp, Preset::saver}},
        {false, "balanced", Profile::sharp, std::nullopt, {Profile::balanced, std::nullopt}},
        {false, "automatic", Profile::sharp, std::nullopt, {Profile::balanced, std::nullopt}},
        {false, "automatic", Profile::responsive, std::nullopt, {Profile::responsive, std::nullopt}},
        {false, "smooth", Profile::sharp, std::nullopt, {Profile::responsive, std::nullopt}},
        {false, "sharp", Profile::sharp, std::nullopt, {Profile::sharp, std::nullopt}},
        {false, std::nullopt, Profile::balanced, std::nullopt, {Profile::balanced, std::nullopt}},
        {false, "x", Profile::sharp, std::nullopt, {Profile::sharp, std::nullopt}},
    };
    for (const Case& c : cases) {
        lumorra::testing::MemoryUserDefaults defaults;
        if (c.stored) defaults.setString(std::string(MacQualityPresets::key), *c.stored);
        host::HostClaimedSession claim = claimed("s");
        claim.supportsAdaptivePreset = c.adaptive;
        claim.requestedQualityProfile = c.requested;
        claim.requestedQualityPreset = c.requestedPreset;
        EXPECT_EQ(MacRuntime::sessionQuality(claim, &defaults), c.expected) << c.stored.value_or("none");
    }
}

TEST(MacRuntimeSessionTerms, ControllerIsNamedAfterTheEndOfItsDeviceID) {
    host::HostClaimedSession claim = claimed("s");
    EXPECT_EQ(MacRuntime::controllerIdentity(claim), (RemoteControllerIdentity{"ab12-cd34-ef56", "iPhone \u00b7 34EF56"}));
    claim.controllerDeviceId = "a-b";
    EXPECT_EQ(MacRuntime::controllerIdentity(claim).displayName, "iPhone \u00b7 AB");
}

TEST_F(MacRuntimeAvailabilityTest, ASessionRunsToItsEndBeforeTheNextPoll) {
    make();
    script({{Claim{Claim::Session{claimed("s1")}}}});
    start();
    ASSERT_EQ(sessions.size(), 1u);
    FakeSession& session = *sessions[0];
    EXPECT_EQ(session.runs, 1);
    EXPECT_EQ(session.request.profile, Profile::responsive);
    ASSERT_EQ(agentControl->agents.size(), 1u) << "availability serves agent control";
    EXPECT_EQ(agentControl->agents[0]->humanClaimEnds, 1) << "a person's claim ends agent control first";
    EXPECT_EQ(session.request.autoUnlockAccountHash,
              std::optional<std::string>(MacRuntimeAccountScope::hash("ada@example.com")));
    EXPECT_FALSE(session.request.persistentSignal);
    EXPECT_TRUE(log->has("claim delivery=http waitMs=0"));
    EXPECT_TRUE(log->has("claimed session s1 controller=ab12-cd34-ef56"));
    EXPECT_EQ(built->activeSessionID(), std::optional<std::string>("s1"));
    const RemoteControllerIdentity controller = MacRuntime::controllerIdentity(claimed("s1"));
    EXPECT_EQ(model->phase(), MacAppPhase(ConnectingPhase{controller}));
    advance(20s, 1s);
    EXPECT_EQ(pollCount(), 1u) << "no poll while a session runs";

    TestTask<void> connected(runtime.main(), session.request.eventHandler(host::MacRemoteSession::Event::connected()));
    clock.runUntilIdle();
    EXPECT_EQ(model->phase(), MacAppPhase(ControlledPhase{controller, clock.wall()}));
    TestTask<void> reconnecting(runtime.main(),
                                session.request.eventHandler(host::MacRemoteSession::Event::reconnecting()));
    clock.runUntilIdle();
    EXPECT_EQ(model->phase(), MacAppPhase(ReconnectingPhase{controller, 0}));

    TestTask<void> report(runtime.main(), session.request.stateReporter("connected", std::nullopt, std::nullopt));
    claims->failReports = true;
    TestTask<void> failed(runtime.main(), session.request.stateReporter("streaming", std::nullopt, std::nullopt));
    clock.runUntilIdle();
    EXPECT_TRUE(report.succeeded());
    EXPECT_TRUE(failed.succeeded()) << "a failed report does not reach the session";
    EXPECT_EQ(claims->reports, (std::vector<std::string>{"s1 connected", "s1 streaming"}));
    EXPECT_TRUE(log->has("session state report failed: remote_host_control_unavailable"));

    session.end("remote_host_capture_recovery_exhausted", true);
    clock.runUntilIdle();
    EXPECT_FALSE(built->activeSession());
    EXPECT_FALSE(built->activeSessionID());
    EXPECT_EQ(exits, std::vector<int>{0}) << "a host agent is recycled";
    EXPECT_EQ(pollCount(), 2u);
}

TEST_F(MacRuntimeAvailabilityTest, AClosedRoomIsDroppedAndTheSessionOpensItsOwnSocket) {
    make();
    auto room = std::make_shared<protocol::RemoteSignalRoom>(std::make_shared<IdleSocket>(), std::nullopt,
                                                             runtime.workers(), clock);
    room->disconnect();
    built->setHostRoomSignal(room);
    const core::Uuid epoch = built->hostRoomEpoch();
    script({{Claim{Claim::Session{claimed("s1")}}}});
    start();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0]->request.persistentSignal);
    EXPECT_FALSE(built->hostRoomSignal());
    EXPECT_NE(built->hostRoomEpoch(), epoch);
}

TEST_F(MacRuntimeAvailabilityTest, ADashboardIsNotRecycledAfterACaptureFailure) {
    make(MacRemoteProcessRole::dashboard);
    script({{Claim{Claim::Session{claimed("s1")}}}});
    start();
    ASSERT_EQ(sessions.size(), 1u);
    sessions[0]->end("remote_host_capture_recovery_exhausted", true);
    clock.runUntilIdle();
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(pollCount(), 2u);
}

TEST_F(MacRuntimeAvailabilityTest, StopEndsTheSessionAndDisarmsItsEvents) {
    make();
    script({{Claim{Claim::Session{claimed("s1")}}}});
    start();
    ASSERT_EQ(sessions.size(), 1u);
    FakeSession& session = *sessions[0];

    built->stopAvailability("remote_access_disabled", true);
    EXPECT_FALSE(built->activeSession()) << "cleared before the session has ended";
    EXPECT_FALSE(session.code);
    clock.runUntilIdle();
    EXPECT_EQ(session.calls,
              (std::vector<std::string>{"announce remote_access_disabled", "finish remote_access_disabled"}));

    const MacAppPhase before = model->phase();
    TestTask<void> late(runtime.main(), session.request.eventHandler(host::MacRemoteSession::Event::connected()));
    clock.runUntilIdle();
    EXPECT_EQ(model->phase(), before) << "events of an old session change nothing";
}

}  // namespace
}  // namespace lumorra::mackit
