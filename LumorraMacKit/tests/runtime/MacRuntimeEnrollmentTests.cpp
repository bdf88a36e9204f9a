/*
 * Drives enrolment through a real MacRuntime on a manual clock and checks the tokens offered, the
 * seconds at which it polls, the phase the model shows and the feedback events left behind. The
 * fixture scripts the token source and the enrolment service, then make() builds the runtime and
 * begin() starts a run. Time passes when a test advances the clock, so poll times are exact. Cases
 * in a loop share one fixture, and dropRuntime() has to clear the last run before the next is set
 * up. The final test leaves the runtime out and checks the token refresh by itself.
 */
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraMacKit/runtime/MacRuntimeEnrollmentTokens.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "tests/runtime/MacRuntimeBench.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using namespace runtime_doubles;
using Code = MacFeedbackClientDiagnosticCode;
using Outcome = MacFeedbackDiagnosticOutcome;
using host::HostEnrollmentError;

// Carried by the approved credential and expected back as the host id the model publishes.
const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";

// A bound source whose tokens, refreshed tokens and current session the test sets.
class BoundSource final : public MacBoundEnrollmentTokenSource {
public:
    MacAuthRequestContext currentRequestContext() override { return context; }
    // Both parts must hold: clearing current makes the session stale even for an equal context.
    bool isCurrent(const MacAuthRequestContext& asked) override { return current && asked == context; }
    core::asio::awaitable<BoundAccessToken> boundAccessToken(MacAuthRequestContext) override { co_return bound; }
    core::asio::awaitable<BoundAccessToken> refreshedBoundAccessToken(MacAuthRequestContext) override {
        ++refreshes;
        co_return refreshed;
    }
    // The plain tokens differ from the bound ones, so a recorded token shows which path was taken.
    core::asio::awaitable<std::string> accessToken() override { co_return "plain-token"; }
    core::asio::awaitable<std::string> refreshedAccessToken() override { co_return "plain-refreshed"; }

    MacAuthRequestContext context{.accountIdentifier = "ada@example.com", .authGeneration = 3, .sessionGeneration = 7};
    // Agrees with the context above on account and generation. Tests change one of these fields to
    // make a token that belongs to another account or sign-in.
    BoundAccessToken bound{.token = "bound-token", .accountIdentifier = "ada@example.com", .authGeneration = 3};
    BoundAccessToken refreshed{.token = "refreshed-token", .accountIdentifier = "ada@example.com", .authGeneration = 3};
    bool current = true;
    // Counts bound refreshes; refreshedAccessToken() leaves it alone.
    int refreshes = 0;
};

// The enrolment service: the attempt it starts, the starts that fail, and the results of its polls,
// each poll stamped with the seconds since the test began.
class ScriptedEnrollmentService final : public host::HostEnrollmentServing {
public:
    explicit ScriptedEnrollmentService(core::Clock& clock) : clock_(clock), began_(clock.wall()) {}
    // Polls count from now on.
    void restart() {
        // Clears what was observed but not what is scripted: the attempt, failures, results and
        // callback stay in place.
        began_ = clock_.wall();
        polledAt.clear();
        tokens.clear();
    }

    core::asio::awaitable<host::HostEnrollmentAttempt> start(host::HostEnrollmentStartRequest request) override {
        // Noted before a scripted failure is thrown, so a refused start leaves its token here as
        // well.
        tokens.push_back(request.accessToken);
        if (!startFailures.empty()) {
            const HostEnrollmentError failure = startFailures.front();
            startFailures.pop_front();
            throw failure;
        }
        co_return attempt;
    }
    core::asio::awaitable<void> prove(std::string, std::vector<std::uint8_t>) override { co_return; }
    core::asio::awaitable<host::HostEnrollmentPollResult> poll(std::string) override {
        // Whole seconds, cut off rather than rounded: a poll 5.75 s after the start counts as 5.
        polledAt.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock_.wall() - began_).count());
        // Runs before the result is returned, so a change made here has already happened when the
        // runtime handles the poll.
        if (onPoll) onPoll();
        // With no results left the answer is pending, so an unscripted run goes on polling until
        // its window closes.
        if (results.empty()) co_return host::HostEnrollmentPending{};
        host::HostEnrollmentPollResult result = results.front();
        results.pop_front();
        co_return result;
    }

    host::HostEnrollmentAttempt attempt;
    std::deque<HostEnrollmentError> startFailures;
    std::deque<host::HostEnrollmentPollResult> results;
    std::function<void()> onPoll;
    std::vector<std::string> tokens;
    std::vector<std::int64_t> polledAt;

private:
    core::Clock& clock_;
    core::WallPoint began_;
};

class MacRuntimeEnrollmentTest : public ::testing::Test, protected MacRuntimeBench {
protected:
    // The bench is the base class, so its clock already shows the fixed wall time when the service
    // and this expiry are made.
    MacRuntimeEnrollmentTest() { service->attempt = attemptExpiringIn(10min, 5); }
    ~MacRuntimeEnrollmentTest() override { dropRuntime(); }

    // A run holds the runtime until it ends.
    void dropRuntime() {
        // Cancelled first, because a run still waiting would keep the runtime alive after built is
        // reset.
        if (built && built->enrollmentTask()) built->enrollmentTask()->cancel();
        shutDown(built, {});
        // Cleared after the shutdown, since a cancelled run can record an event of its own. The
        // model is kept, with its last phase.
        feedback->events.clear();
        service->restart();
    }

    host::HostEnrollmentAttempt attemptExpiringIn(core::Duration fromNow, std::int64_t interval) {
        // The expiry is in milliseconds since the epoch. With the clock at 1,800,000,000 s, ten
        // minutes ahead gives 1,800,000,600,000. A negative duration gives an attempt that has
        // already expired.
        const auto expiry =
            std::chrono::duration_cast<std::chrono::milliseconds>((clock.wall() + fromNow).time_since_epoch());
        return host::HostEnrollmentAttempt{.id = "attempt-1",
                                           .deviceCode = "device-code",
                                           .challenge = "challenge",
                                           .expiresAt = expiry.count(),
                                           .intervalSeconds = interval};
    }
    void make(MacRemoteProcessRole role = MacRemoteProcessRole::dashboard) {
        MacRuntimeEnvironment environment = this->environment();
        // A function that does nothing, so a runtime that calls exit gets control back and the
        // test process lives on.
        environment.exit = [](int) {};
        built = std::make_shared<MacRuntime>(
            std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true}),
            store, service, std::make_unique<lumorra::testing::UnavailableHostControlPlane>(), feedback,
            [this] { return clock.wall(); }, launch, std::make_shared<IdleAgentService>(),
            std::make_shared<IdleAgentService>(), std::make_shared<IdleStatusStore>(),
            std::make_shared<SystemMacRemoteHostRecycler>(), std::make_shared<CountingPrewarmer>(), role,
            MacRuntime::defaultPresenceInterval, std::make_shared<SystemMacAppRelauncher>(),
            std::make_shared<FakePowerBackend>(), std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(),
            false, std::move(environment));
    }
    void begin(std::shared_ptr<MacEnrollmentTokenSource> tokenSource, bool userInitiated = true) {
        built->beginEnrollment(model, std::move(tokenSource), userInitiated);
        // Runs what can run without time passing. The start request is made here, while the first
        // poll waits for its interval.
        clock.runUntilIdle();
    }
    std::vector<std::pair<Code, Outcome>> events() const {
        std::vector<std::pair<Code, Outcome>> seen;
        // Drops the context and the other event fields; tests that care about those read
        // feedback->events directly.
        for (const auto& [event, context] : feedback->events) seen.emplace_back(event.code, event.outcome);
        return seen;
    }

    std::shared_ptr<ScriptedEnrollmentService> service = std::make_shared<ScriptedEnrollmentService>(clock);
    std::shared_ptr<BoundSource> source = std::make_shared<BoundSource>();
    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    std::shared_ptr<RecordingLaunchAtLogin> launch = std::make_shared<RecordingLaunchAtLogin>();
    std::shared_ptr<MacRuntime> built;
};

TEST_F(MacRuntimeEnrollmentTest, ThePollWindowEndsTwentySecondsInOrAtTheExpiryAndLeavesLinking) {
    struct Case {
        const char* name;
        core::Duration expiresIn;
        std::int64_t interval;
        std::vector<std::int64_t> polledAt;
    };
    // The expected times fit a limit that is looked at before each wait, not after it. With expiry
    // at 12 s, the check at 10 s still passes and the poll comes at 15 s. With a 30 s interval,
    // the wait begins at 0 s, inside the 20 s window, and gives one poll at 30 s.
    for (const Case& c : {Case{"every 5 s", 10min, 5, {5, 10, 15, 20}}, Case{"every 30 s", 10min, 30, {30}},
                          Case{"already expired", -1s, 5, {}}, Case{"expiring first", 12s, 5, {5, 10, 15}}}) {
        dropRuntime();
        service->attempt = attemptExpiringIn(c.expiresIn, c.interval);
        make();
        begin(source);
        // Runs well past the window, so a poll that came too late would show up in the list.
        advance(60s, 1s);
        EXPECT_EQ(service->polledAt, c.polledAt) << c.name;
        EXPECT_EQ(model->phase(), MacAppPhase(LinkingPhase{})) << c.name;
        EXPECT_EQ(events(), (std::vector<std::pair<Code, Outcome>>{{Code::remoteEnrollmentPending, Outcome::unknown}}))
            << c.name;
        // Stops the test here if the event is missing, as the next line indexes the first one.
        ASSERT_EQ(feedback->events.size(), 1u);
        EXPECT_EQ(feedback->events[0].second, source->context) << c.name << ": the context taken at the start";
    }
}

TEST_F(MacRuntimeEnrollmentTest, AnUnauthorizedStartIsRetriedOnceWithTheRefreshedToken) {
    make();
    // One failure is scripted, so the first start is refused and the second, with the refreshed
    // token, gets the attempt.
    service->startFailures = {HostEnrollmentError(HostEnrollmentError::Case::unauthorized)};
    begin(source);
    EXPECT_EQ(service->tokens, (std::vector<std::string>{"bound-token", "refreshed-token"}));
    EXPECT_EQ(model->phase(), MacAppPhase(LinkingPhase{}));
    advance(5s, 1s);
    EXPECT_EQ(service->polledAt.size(), 1u) << "the retried attempt is polled";

    // The run is cancelled and given time to finish before the records are cleared; otherwise its
    // cancellation event would be counted with the second half.
    built->enrollmentTask()->cancel();
    clock.runUntilIdle();
    service->restart();
    feedback->events.clear();
    // Two failures use up the single retry, so the refusal reaches the model as a setup failure.
    service->startFailures = {HostEnrollmentError(HostEnrollmentError::Case::unauthorized),
                              HostEnrollmentError(HostEnrollmentError::Case::unauthorized)};
    begin(source);
    EXPECT_EQ(service->tokens, (std::vector<std::string>{"bound-token", "refreshed-token"}));
    // The counter is not reset between the halves: one refresh in the first and one in the second.
    EXPECT_EQ(source->refreshes, 2);
    EXPECT_EQ(model->phase(), MacAppPhase(SetupFailedPhase{"remote_host_enrollment_unauthorized"}));
    EXPECT_EQ(events(), (std::vector<std::pair<Code, Outcome>>{{Code::remoteEnrollmentFailed, Outcome::failure}}));
}

TEST_F(MacRuntimeEnrollmentTest, ASecondEnrolmentCancelsTheFirstAndKeepsTheModel) {
    make();
    begin(source);
    // Takes the first run past its poll at 5 s and stops before the next, due at 10 s.
    advance(7s, 1s);
    ASSERT_EQ(service->polledAt.size(), 1u);
    const core::Duration secondStart = 7s;
    begin(source);
    EXPECT_EQ(events(), (std::vector<std::pair<Code, Outcome>>{{Code::operationCancelled, Outcome::cancelled}}));
    EXPECT_EQ(model->phase(), MacAppPhase(LinkingPhase{}));

    // Set after the second start, so the second run takes it at its first poll, 12 s in. Had the
    // first run gone on, it would have polled at 10 s and taken the result itself.
    service->results = {host::HostEnrollmentExpired{}};
    advance(10s, 1s);
    EXPECT_EQ(service->polledAt.size(), 2u) << "only the second run polls on";
    // Works out as (7 s + 5 s) / 1 s = 12, counted from the start of the test and not from the
    // second enrolment.
    EXPECT_EQ(service->polledAt.back(), (secondStart + 5s) / 1s);
    EXPECT_EQ(model->phase(), MacAppPhase(SetupFailedPhase{"remote_enrollment_expired"}));
    EXPECT_EQ(events(), (std::vector<std::pair<Code, Outcome>>{{Code::operationCancelled, Outcome::cancelled},
                                                               {Code::remoteEnrollmentFailed, Outcome::failure}}));
    EXPECT_TRUE(built->enrollmentTask()) << "kept after the run ended";
}

TEST_F(MacRuntimeEnrollmentTest, AnAccountChangeUnderWayEndsTheRunSilently) {
    struct Case {
        const char* name;
        std::function<void(BoundSource&)> setUp;
        bool plain;
        // Whether the run gets as far as asking the service to start. Checks made on the token or
        // session beforehand stop the other cases sooner.
        bool starts;
    };
    for (const Case& c : {
             Case{"token of another account", [](BoundSource& s) { s.bound.accountIdentifier = "bob@example.com"; },
                  false, false},
             Case{"token of another generation", [](BoundSource& s) { s.bound.authGeneration = 4; }, false, false},
             Case{"empty token", [](BoundSource& s) { s.bound.token.clear(); }, false, false},
             Case{"session no longer current", [](BoundSource& s) { s.current = false; }, false, false},
             Case{"session changes while polling", [](BoundSource&) {}, false, true},
             Case{"unbound source", [](BoundSource&) {}, true, false},
         }) {
        dropRuntime();
        source = std::make_shared<BoundSource>();
        c.setUp(*source);
        // The callback holds its own pointer, so it changes the source of its own case even after
        // the fixture's member is replaced.
        const std::shared_ptr<BoundSource> changing = source;
        // Installed for each case but reached by one that polls. There the session is current at
        // the start, stops being so during the poll at 5 s, and the run ends with no event.
        service->onPoll = [changing] { changing->current = false; };
        make();
        if (c.plain) {
            begin(std::make_shared<PlainTokenSource>());
        } else {
            begin(source);
        }
        advance(30s, 1s);
        EXPECT_EQ(!service->tokens.empty(), c.starts) << c.name;
        EXPECT_TRUE(feedback->events.empty()) << c.name;
        // The run leaves the phase that the beginning set: an account change is not shown as a
        // failed setup.
        EXPECT_EQ(model->phase(), MacAppPhase(LinkingPhase{})) << c.name;
    }
    service->onPoll = {};
}

TEST_F(MacRuntimeEnrollmentTest, BeginningStopsHostingAndShowsLinking) {
    make(MacRemoteProcessRole::host);
    model->setRemoteAccessIntent(true);
    // Starts presence and availability for the host role. The two assertions after it make sure
    // there is something for the enrolment to stop.
    built->applyPermissions({true, true}, model);
    clock.runUntilIdle();
    ASSERT_TRUE(built->presenceTask());
    ASSERT_TRUE(built->availabilityTask());

    // A plain source keeps the run from getting further than the account step, so what is seen
    // here comes from beginning the enrolment and not from its result.
    begin(std::make_shared<PlainTokenSource>(), false);
    EXPECT_FALSE(built->presenceTask());
    EXPECT_FALSE(built->availabilityTask());
    EXPECT_FALSE(model->remoteAccessIntent());
    EXPECT_EQ(model->phase(), MacAppPhase(LinkingPhase{}));
    EXPECT_TRUE(service->tokens.empty()) << "a plain source ends at the account activation";
    advance(30s, 1s);
    EXPECT_FALSE(built->presenceTask()) << "nor does the run start them again";
    EXPECT_TRUE(feedback->events.empty()) << "not started by the user";
}

TEST_F(MacRuntimeEnrollmentTest, ApprovalTurnsRemoteAccessOnAndRegistersOpenAtLogin) {
    make();
    // Raw status 1 reads as enabled, and has to be set before the approval makes the runtime ask
    // for it.
    launch->raw = 1;
    const host::HostCredential credential{.hostId = kHostID, .credentialVersion = 1, .displayName = "Studio Mac"};
    // Taken in order: pending at 5 s and approved at 10 s, which is why the test advances exactly
    // 10 s and expects two polls.
    service->results = {host::HostEnrollmentPending{}, host::HostEnrollmentApproved{credential}};
    begin(source);
    advance(10s, 1s);
    EXPECT_TRUE(model->remoteAccessIntent());
    EXPECT_EQ(model->publishedHostId(), kHostID);
    // Registration comes first, so the status read afterwards reflects it.
    EXPECT_EQ(launch->calls, (std::vector<std::string>{"register", "status"}));
    EXPECT_EQ(model->launchAtLoginStatus(), MacLaunchAtLoginStatus::enabled);
    EXPECT_EQ(service->polledAt.size(), 2u);
    // The event is taken as the poll returns, before the permission refresh it started has shown the result.
    EXPECT_EQ(events(), (std::vector<std::pair<Code, Outcome>>{{Code::remoteEnrollmentPending, Outcome::unknown}}));
    EXPECT_EQ(model->phase(), MacAppPhase(OnlinePhase{})) << "the refresh applied the granted permissions";
    EXPECT_TRUE(built->hostStatusMirrorTask()) << "the dashboard mirrors the host it enrolled";
}

TEST_F(MacRuntimeEnrollmentTest, OpenAtLoginStatusAndApprovalHint) {
    struct Case {
        const char* name;
        int raw;
        bool dismissed;
        bool hintBefore;
        MacLaunchAtLoginStatus status;
        bool hintAfter;
    };
    make();
    // Three rules for the hint are covered: enabled clears it, a needed approval raises it unless
    // the user dismissed it, and other statuses leave it as it was. Raw numbers above 3 are
    // treated as not found.
    for (const Case& c : {
             Case{"not registered", 0, false, true, MacLaunchAtLoginStatus::notRegistered, true},
             Case{"enabled clears the hint", 1, false, true, MacLaunchAtLoginStatus::enabled, false},
             Case{"approval asked", 2, false, false, MacLaunchAtLoginStatus::requiresApproval, true},
             Case{"approval asked, hint dismissed", 2, true, false, MacLaunchAtLoginStatus::requiresApproval, false},
             Case{"not found", 3, false, true, MacLaunchAtLoginStatus::notFound, true},
             Case{"a larger number", 7, false, false, MacLaunchAtLoginStatus::notFound, false},
         }) {
        // Written before the model is made, so the model sees it whether it reads the setting at
        // construction or later.
        defaults->setBoolean(std::string(MacAppModel::launchAtLoginApprovalHintDismissedKey), c.dismissed);
        MacAppModel shown(OnlinePhase{}, true, defaults, clock);
        // Set explicitly, because the models share one defaults store and a case must not depend
        // on the one before.
        shown.setLaunchAtLoginApprovalHintPending(c.hintBefore);
        launch->raw = c.raw;
        built->ensureLaunchAtLoginRegisteredByDefault(shown);
        EXPECT_EQ(shown.launchAtLoginStatus(), c.status) << c.name;
        EXPECT_EQ(shown.launchAtLoginApprovalHintPending(), c.hintAfter) << c.name;
    }
}

TEST_F(MacRuntimeEnrollmentTest, AUserManagedSettingIsLeftAloneAndARefusalIsReportedAndPassedOver) {
    make();
    model->setLaunchAtLoginUserManaged(true);
    built->ensureLaunchAtLoginRegisteredByDefault(*model);
    // Not even the status is read when the user manages the setting.
    EXPECT_TRUE(launch->calls.empty());

    model->setLaunchAtLoginUserManaged(false);
    // The registration throws, yet the status is still read afterwards, and 2 gives the approval
    // status in the model. The error comes out as one feedback event rather than reaching the
    // caller.
    launch->refusal = platform::PlatformError("SMAppServiceErrorDomain", 1);
    launch->raw = 2;
    built->ensureLaunchAtLoginRegisteredByDefault(*model);
    EXPECT_EQ(launch->calls, (std::vector<std::string>{"register", "status"}));
    EXPECT_EQ(model->launchAtLoginStatus(), MacLaunchAtLoginStatus::requiresApproval);
    ASSERT_EQ(feedback->events.size(), 1u);
    EXPECT_EQ(feedback->events[0].first.category, MacFeedbackDiagnosticEventCategory::remoteEnrollment);
    EXPECT_EQ(events(), (std::vector<std::pair<Code, Outcome>>{{Code::unknownError, Outcome::failure}}));
    EXPECT_EQ(feedback->events[0].first.duration, MacFeedbackDurationBucket::under100Milliseconds) << "no start time";
    EXPECT_FALSE(feedback->events[0].second) << "no context";
}

TEST_F(MacRuntimeEnrollmentTest, EachPhaseHasItsEventResult) {
    const RemoteControllerIdentity controller{"device-a1b2c3", "iPhone · A1B2C3"};
    const std::pair<MacAppPhase, std::pair<Code, Outcome>> cases[] = {
        {PermissionsRequiredPhase{{MacPermission::accessibility}}, {Code::operationSucceeded, Outcome::success}},
        {OnlinePhase{}, {Code::operationSucceeded, Outcome::success}},
        {LinkingPhase{}, {Code::remoteEnrollmentPending, Outcome::unknown}},
        {SetupFailedPhase{"x"}, {Code::remoteEnrollmentFailed, Outcome::failure}},
        {RevokedPhase{}, {Code::remoteAccessRevoked, Outcome::failure}},
        {IncomingSessionPhase{controller}, {Code::unknownError, Outcome::unknown}},
        {ControlledPhase{controller, clock.wall()}, {Code::unknownError, Outcome::unknown}},
        {SignedOutPhase{}, {Code::unknownError, Outcome::unknown}},
    };
    for (const auto& [phase, result] : cases) {
        // Called on the class itself, so no runtime is built. On failure the message shows which
        // kind of phase it was, by its position among the alternatives.
        EXPECT_EQ(MacRuntime::enrollmentEventResult(phase), result) << phase.index();
    }
}

TEST(MacRuntimeEnrollmentTokensTest, ARefreshKeepsTheBoundContextOrFallsBackToThePlainToken) {
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    auto source = std::make_shared<BoundSource>();
    // The work has run to its end when the task is returned, so callers can take value() or
    // error() at once.
    const auto refresh = [&](std::shared_ptr<MacEnrollmentTokenSource> from, MacRuntimeEnrollmentAuthorization auth) {
        lumorra::testing::TestTask<MacRuntimeEnrollmentAuthorization> task(
            runtime.main(), MacRuntimeEnrollmentTokens::refresh(std::move(from), std::move(auth)));
        clock.runUntilIdle();
        return task;
    };
    const MacRuntimeEnrollmentAuthorization bound{.token = "old", .context = source->context};
    const MacRuntimeEnrollmentAuthorization plain{.token = "old", .context = std::nullopt};
    // Which refresh is used depends on both inputs. A bound source with a context gives the bound
    // token and keeps the context; without a context, or with a plain source, the result is a
    // plain token and no context.
    EXPECT_EQ(refresh(source, bound).value(),
              (MacRuntimeEnrollmentAuthorization{.token = "refreshed-token", .context = source->context}));
    EXPECT_EQ(refresh(source, plain).value(),
              (MacRuntimeEnrollmentAuthorization{.token = "plain-refreshed", .context = std::nullopt}))
        << "no context: the plain token";
    EXPECT_EQ(refresh(std::make_shared<PlainTokenSource>(), bound).value(),
              (MacRuntimeEnrollmentAuthorization{.token = "token", .context = std::nullopt}));

    // The new token now says generation 9 while the context says 3, so it is turned down after the
    // refresh.
    source->refreshed.authGeneration = 9;
    EXPECT_EQ(lumorra::testing::errorCode(refresh(source, bound).error()),
              "MacAuthSessionFailure.accountChanged");
    source->current = false;
    // Both failures carry the same error code, so the counter is what tells them apart: here the
    // session check comes before the refresh and the count stays put.
    const int before = source->refreshes;
    EXPECT_EQ(lumorra::testing::errorCode(refresh(source, bound).error()),
              "MacAuthSessionFailure.accountChanged");
    EXPECT_EQ(source->refreshes, before) << "a stale context is not refreshed";
}

}  // namespace
}  // namespace lumorra::mackit
