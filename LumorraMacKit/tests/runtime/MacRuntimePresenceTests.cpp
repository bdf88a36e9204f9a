/*
 * Exercises the presence loop of a MacRuntime in the host role: when it publishes, how nudges,
 * stops and failures move its schedule, and what it does with a receipt. ScriptedPresence plays
 * the control plane; it takes one scripted answer per publication and notes the start on the
 * manual clock, so tests compare gaps between starts. A test calls make, scripts the answers, and
 * then starts presence and advances the clock, in that order. The lock host tests enter through
 * becomeLockHost, which looks for the identity and credential itself. State shared with the
 * runtime's coroutines sits behind the double's mutex.
 */
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/FixedDesktopPictureSource.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "tests/runtime/MacRuntimeBench.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using namespace runtime_doubles;
using lumorra::testing::TestTask;

// Bound credentials and receipts both carry this id, so a receipt names the host that published.
const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";

// One scripted presence answer: success (with what the receipt carries) or a failure code, after `takes`.
struct Publication {
    // Holds the code of the HostControlPlaneError to throw; empty means the publication succeeds.
    std::optional<std::string> failure;
    core::Duration takes{};
    std::optional<std::string> privacyRelease;
    bool wallpaper = false;
};

// Overrides the calls the presence loop needs and inherits the rest from the unavailable control
// plane. Once the script is used up, further publications succeed at once with a plain receipt, so
// a test scripts just the answers that differ.
class ScriptedPresence final : public lumorra::testing::UnavailableHostControlPlane {
public:
    explicit ScriptedPresence(lumorra::testing::ManualClock& clock) : clock_(clock) {}

    // The challenge is fixed and comes without a delay, so this call adds no clock time to the
    // measured gaps.
    core::asio::awaitable<host::HostAuthenticationChallenge> startAuthentication(host::HostCredential) override {
        co_return host::HostAuthenticationChallenge{"challenge-0000000001", "nonce", 4'000'000'000'000};
    }
    core::asio::awaitable<host::HostPresenceReceipt> publishPresence(host::HostAuthenticationProof, std::string,
                                                                     std::string, std::string generation, bool,
                                                                     host::HostPresenceAvailability) override {
        // Stays a plain, immediate success when the script is empty.
        Publication next;
        std::int64_t version = 0;
        {
            // The lock ends before the sleep below. Held across the suspension, it would block a
            // test calling script or starts, and the coroutine might resume on a thread that does
            // not own it.
            std::scoped_lock lock(mutex);
            // Noted before the scripted delay, so a gap runs from start to start and includes the
            // time the publication took.
            starts.push_back(clock_.now(core::TimeBase::continuous));
            generations.push_back(generation);
            if (!script.empty()) {
                next = script.front();
                script.pop_front();
            }
            // Read at the start, so a credential bound during a slow publication changes the next
            // receipt and not this one.
            version = credentialVersion;
        }
        if (next.takes > 0s) co_await core::sleep(clock_, next.takes, core::TimeBase::continuous);
        // Thrown after the delay; the failed attempt already counts as a start.
        if (next.failure) throw host::HostControlPlaneError(*next.failure);
        host::HostPresenceReceipt receipt;
        receipt.hostId = kHostID;
        receipt.credentialVersion = version;
        receipt.privacyReleaseRequestId = next.privacyRelease;
        {
            // Like the service: the answer names the cover it holds.
            std::scoped_lock lock(mutex);
            // Names the last upload by the hex SHA-256 of its bytes. Before the first upload the
            // field stays empty, which tells the runtime that the service holds no cover.
            if (!covers.empty()) receipt.cover = host::HostCoverState{core::hexEncode(core::Sha256::hash(covers.back()))};
        }
        if (next.wallpaper) receipt.wallpaperRequest = protocol::RemoteWallpaperQuery{{1, 2, 3}, "v1"};
        co_return receipt;
    }

    // Keeps the uploads in order, since the last one is the cover that later receipts name.
    core::asio::awaitable<void> uploadCover(host::HostAuthenticationProof, std::vector<std::uint8_t> jpeg) override {
        std::scoped_lock lock(mutex);
        covers.push_back(std::move(jpeg));
        co_return;
    }

    // Guards the public fields below, which the runtime's coroutines and the test both touch.
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> covers;
    // Consumed from the front, one entry per publication.
    std::deque<Publication> script;
    std::vector<core::Duration> starts;
    std::vector<std::string> generations;
    // Kept in step with the bound credential by the fixture's bind, so receipts answer for the
    // version that published.
    std::int64_t credentialVersion = 3;

private:
    lumorra::testing::ManualClock& clock_;  // scripted publication times pass only as the test advances it
};

// A centre that cannot make the local-privacy observer's socket, as when its path is too long; the
// others are taken and never called.
class RefusingNotificationCenter final : public platform::DistributedNotificationCenter {
public:
    static constexpr const char* detail = "/tmp/long/lumorra-notifications-0/77-0.sock has 130 bytes, a socket path at most 107";

    void post(std::string_view) override {}
    ObserverToken addObserver(std::string name, core::asio::any_io_executor, std::function<void()>) override {
        // Refuses this one name, so the failure can be traced to the local privacy observer while
        // the other observers register as usual.
        if (name == host::HostLocalPrivacyCover::changedNotification)
            throw core::Error("notification_socket_path_too_long", detail);
        // Tokens count up from 1, so two observers do not get the same one.
        return ++next_;
    }
    void removeObserver(ObserverToken) override {}

private:
    ObserverToken next_ = 0;
};

// Builds a runtime in the host role on the bench and gives access to the control plane double
// inside it, whose fields the helpers read under its mutex.
class MacRuntimePresenceTest : public ::testing::Test, protected MacRuntimeBench {
protected:
    // How far setup goes: no identity, an enrolled identity, or an identity with a credential
    // bound to it.
    enum class Stored { nothing, identity, credential };

    ~MacRuntimePresenceTest() override { shutDown(built, sessions); }

    void make(Stored stored = Stored::credential, core::Duration interval = MacRuntime::defaultPresenceInterval) {
        auto service = std::make_unique<ScriptedPresence>(clock);
        // Taken before the service is moved into the runtime. The runtime owns the object, so this
        // pointer is good only as long as the runtime keeps it.
        presence = service.get();
        MacRuntimeEnvironment environment = this->environment();
        // Keeps an exit requested by the runtime from ending the test process.
        environment.exit = [](int) {};
        environment.desktopPicture = pictures;
        // Read just here, so a test that wants its own centre has to set it before calling make.
        if (notificationCenter) environment.notifications = notificationCenter;
        built = std::make_shared<MacRuntime>(
            std::make_shared<lumorra::testing::FixedHostPermissions>(), store,
            std::make_shared<UnusedEnrollmentService>(), std::move(service), nullptr, MacRuntime::FeedbackClock{},
            std::make_shared<IdleLaunchAtLogin>(), std::make_shared<IdleAgentService>(),
            std::make_shared<IdleAgentService>(), std::make_shared<IdleStatusStore>(),
            std::make_shared<SystemMacRemoteHostRecycler>(), std::make_shared<CountingPrewarmer>(),
            MacRemoteProcessRole::host, interval, std::make_shared<SystemMacAppRelauncher>(),
            std::make_shared<FakePowerBackend>(), std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(),
            false, std::move(environment));
        if (stored == Stored::nothing) return;

        enrol(*built);
        // A fatal failure inside enrol returns from enrol alone; without this check the binding
        // would go on with no identity.
        if (HasFatalFailure()) return;
        if (stored == Stored::credential) bind(3);
    }
    void bind(std::int64_t version) {
        // Prefers the account the runtime already works with and falls back to the bench's context
        // while the runtime has none.
        const host::HostIdentityAccountContext current =
            built->identityAccountContext() ? *built->identityAccountContext() : *context;
        // Qualified because this overload hides the bench's function of the same name. The version
        // is then copied to the double, so that the next receipts match the stored credential.
        MacRuntimeBench::bind({kHostID, version, "Studio Mac"}, current);
        std::scoped_lock lock(presence->mutex);
        presence->credentialVersion = version;
    }

    // Appends, so answers scripted earlier are still used first.
    void script(std::vector<Publication> publications) {
        std::scoped_lock lock(presence->mutex);
        for (auto& publication : publications) presence->script.push_back(std::move(publication));
    }
    std::vector<core::Duration> starts() {
        // Returns a copy made under the lock, so the caller can go through it while the loop keeps
        // publishing.
        std::scoped_lock lock(presence->mutex);
        return presence->starts;
    }
    // Turns n starts into n - 1 gaps; with no start or just one the result is empty.
    std::vector<core::Duration> gaps() {
        const std::vector<core::Duration> at = starts();
        std::vector<core::Duration> between;
        for (std::size_t i = 1; i < at.size(); ++i) between.push_back(at[i] - at[i - 1]);
        return between;
    }
    // On return the first publication has started, and has also ended unless it is scripted to
    // take time.
    void startPresence() {
        built->startPresence(model);
        clock.runUntilIdle();
    }
    void becomeLockHost() {
        TestTask<void> step(runtime.main(), built->becomeLockHost(model));
        clock.runUntilIdle();
        ASSERT_TRUE(step.succeeded());
    }
    // The id given here is also what presence publishes as its generation while the session is
    // active.
    std::shared_ptr<FakeSession> adoptSession(const std::string& id) {
        auto session = std::make_shared<FakeSession>(MacRemoteSessionRequest{});
        sessions.push_back(session);
        built->adoptSession(session, id);
        return session;
    }

    std::shared_ptr<lumorra::testing::FixedDesktopPictureSource> pictures =
        std::make_shared<lumorra::testing::FixedDesktopPictureSource>();
    // Points into the runtime and is set by make.
    ScriptedPresence* presence = nullptr;
    std::shared_ptr<platform::DistributedNotificationCenter> notificationCenter;  // the bench's when unset
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::shared_ptr<MacRuntime> built;
};

// One row of the schedule table: the idle interval, whether a session is active, the scripted
// answers, and the gaps that must result.
struct TimingCase {
    const char* name;
    core::Duration interval;
    bool active;
    std::vector<Publication> script;
    // Must reach past the sum of the expected gaps, since a gap exists only once its second
    // publication has started. In CallLongerThanTheInterval the starts fall at 0, 6 and 11 s of a
    // 12 s run: the 6 s call has outlasted the 5 s interval, so the next one follows at once.
    core::Duration runFor;
    // Compared as a prefix; later gaps within the run are not checked.
    std::vector<core::Duration> expectedGaps;
};

class MacRuntimePresenceTimingTest : public MacRuntimePresenceTest,
                                     public ::testing::WithParamInterface<TimingCase> {};

TEST_P(MacRuntimePresenceTimingTest, PublicationsComeAtThePolicysTimes) {
    const TimingCase& c = GetParam();
    make(Stored::credential, c.interval);
    // Adopted before presence starts, so the very first publication already carries the session's
    // generation and follows its timing.
    if (c.active) adoptSession("session-7");
    script(c.script);
    startPresence();
    advance(c.runFor);
    const std::vector<core::Duration> between = gaps();
    // Asserted, because the loop below indexes by the expected count.
    ASSERT_GE(between.size(), c.expectedGaps.size());
    for (std::size_t i = 0; i < c.expectedGaps.size(); ++i) EXPECT_EQ(between[i], c.expectedGaps[i]) << i;
    std::scoped_lock lock(presence->mutex);
    // With a session the generation is the session's id, otherwise the one of the process.
    EXPECT_EQ(presence->generations.front(), c.active ? "session-7" : built->processGeneration());
}

const std::string kUnavailable(host::HostControlPlaneError::unavailableCode);
// Fails at once, so the gap after it is purely the retry delay.
const Publication kFails{kUnavailable, {}, {}, false};

// Idle failures wait 1, 2, 4, 8 and 16 s and then stay at 30 s, as the next doubling would pass
// that limit. With an active session the limit is 2 s, giving 1, 2, 2, 2, and successes follow
// each other after 10 s instead of the 20 s interval. A success resets the delay: in the last row
// the eighth publication succeeds, the ninth comes 20 s later, fails, and is retried after 1 s.
// Its gaps add up to 112 s of the 113 s run.
INSTANTIATE_TEST_SUITE_P(
    Timing, MacRuntimePresenceTimingTest,
    ::testing::Values(
        // The renewal counts from the start of the publication.
        TimingCase{"IdleSlowCall", 20s, false, {{std::nullopt, 3s, {}, false}}, 45s, {20s, 20s}},
        TimingCase{"CallLongerThanTheInterval", 5s, false, {{std::nullopt, 6s, {}, false}}, 12s, {6s, 5s}},
        TimingCase{"ActiveSession", 20s, true, {}, 31s, {10s, 10s, 10s}},
        TimingCase{"ActiveFailures", 20s, true, {kFails, kFails, kFails, kFails}, 8s, {1s, 2s, 2s, 2s}},
        TimingCase{"IdleFailuresThenASuccess",
                   20s,
                   false,
                   {kFails, kFails, kFails, kFails, kFails, kFails, kFails, {}, kFails},
                   113s,
                   {1s, 2s, 4s, 8s, 16s, 30s, 30s, 20s, 1s}}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST_F(MacRuntimePresenceTest, ANudgeWhileSleepingPublishesAtOnceFromANewTask) {
    make();
    startPresence();
    advance(1s);
    ASSERT_TRUE(built->presenceSleeping());
    // The handle is kept so that its cancellation can be checked after the runtime has replaced
    // it.
    const MacRuntime::Task sleeping = built->presenceTask();
    built->republishPresenceNow();
    clock.runUntilIdle();
    EXPECT_EQ(starts().size(), 2u) << "published at once";
    ASSERT_TRUE(built->presenceTask());
    EXPECT_NE(built->presenceTask(), sleeping);
    EXPECT_TRUE(sleeping->cancelled());
    advance(41s);
    // Starts fall at 0, 1, 21 and 41 s. Had the cancelled loop gone on, its own renewal at 20 s
    // would show as an extra gap.
    EXPECT_EQ(gaps(), (std::vector<core::Duration>{1s, 20s, 20s})) << "one loop goes on";
    EXPECT_TRUE(built->presenceTask());
}

TEST_F(MacRuntimePresenceTest, ANudgeDuringAPublicationGivesOneMoreRightAfterIt) {
    make();
    // The first publication lasts from 0 to 3 s, so both nudges at 1 s arrive while it is under
    // way.
    script({{std::nullopt, 3s, {}, false}});
    startPresence();
    advance(1s);
    built->republishPresenceNow();
    built->republishPresenceNow();
    advance(30s);
    // The two nudges merge into one extra publication at 3 s, and the usual interval then counts
    // from there to 23 s.
    EXPECT_EQ(gaps(), (std::vector<core::Duration>{3s, 20s}));
}

TEST_F(MacRuntimePresenceTest, StopThenStartLeavesOneRunningTask) {
    make();
    built->startPresence(model);
    // The clock does not run between these calls, so the first task is cancelled but has not
    // finished when the second takes its place. Its ending must not clear the newer handle.
    built->stopPresence();
    built->startPresence(model);
    const MacRuntime::Task fresh = built->presenceTask();
    clock.runUntilIdle();
    EXPECT_EQ(built->presenceTask(), fresh) << "the old task left the new one alone";
    advance(41s);
    // A second loop still running would publish at the same moments and show up as gaps of zero.
    EXPECT_EQ(gaps(), (std::vector<core::Duration>{20s, 20s}));
}

TEST_F(MacRuntimePresenceTest, ReceiptsRelayAPrivacyReleaseAndAnswerEachWallpaperRequest) {
    make();
    // The first receipt asks for a privacy release and a wallpaper, the second for a wallpaper
    // only.
    script({{std::nullopt, {}, "release-1", true}, {std::nullopt, {}, {}, true}});
    startPresence();
    EXPECT_TRUE(log->has("local privacy release requested by phone via=presence request=release-1"));
    // The whole list is compared, so the release is posted exactly once and nothing else is.
    EXPECT_EQ(notifications->posts(), (std::vector<std::string>{
                                           std::string(host::HostLocalPrivacyCover::releaseRequestedNotification)}));
    // Held so that the replaced task can still be asked whether it was cancelled.
    const MacRuntime::Task first = built->wallpaperTask();
    ASSERT_TRUE(first);
    EXPECT_TRUE(model->lastPresenceSuccessAt());
    advance(20s);
    ASSERT_TRUE(built->wallpaperTask());
    EXPECT_NE(built->wallpaperTask(), first);
    EXPECT_TRUE(first->cancelled()) << "the earlier answer is replaced";
}

// Two codes end the loop in different ways, and each row says which traces they leave.
struct RejectionCase {
    std::string_view code;
    bool revoked;   // phase and intent changed
    bool recorded;  // the credential remembered as rejected
};

class MacRuntimePresenceRejectionTest : public MacRuntimePresenceTest,
                                        public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(MacRuntimePresenceRejectionTest, EndsTheLoopAndStopsAvailability) {
    const RejectionCase& c = GetParam();
    make();
    // Gives availability something to stop, so that the end of hosting can be seen in the
    // session's calls.
    auto session = adoptSession("session-1");
    script({{std::string(c.code), {}, {}, false}});
    startPresence();
    // Covers three idle intervals; a loop that treated the code as an ordinary failure would have
    // retried after 1 s.
    advance(60s, 1s);
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_FALSE(built->presenceTask());
    EXPECT_EQ(model->remoteAccessIntent(), !c.revoked);
    EXPECT_EQ(model->phase() == MacAppPhase(RevokedPhase{}), c.revoked);
    EXPECT_EQ(built->rejectedHostCredential().has_value(), c.recorded);
    if (c.recorded) {
        EXPECT_EQ(*built->rejectedHostCredential(), (RemoteHostCredentialRejection{kHostID, 3}));
        EXPECT_TRUE(log->has("host credential rejected version=3"));
    }
    EXPECT_FALSE(built->activeSession()) << "availability stopped";
    // Both codes end the session with the same reason, announced before the finish.
    EXPECT_EQ(session->calls,
              (std::vector<std::string>{"announce host_credential_revoked", "finish host_credential_revoked"}));
}

// A revoked credential is remembered while phase and intent stay, so hosting can resume with a new
// one. The other code sets the revoked phase and turns the intent off, and no credential is
// remembered.
INSTANTIATE_TEST_SUITE_P(Codes, MacRuntimePresenceRejectionTest,
                         ::testing::Values(RejectionCase{host::HostControlPlaneError::credentialRevokedCode, false, true},
                                           RejectionCase{host::HostControlPlaneError::rejectedCode, true, false}));

TEST_F(MacRuntimePresenceTest, LockHostWithoutIdentityTracesAndStartsNothing) {
    make(Stored::nothing);
    becomeLockHost();
    EXPECT_TRUE(log->has("remote-lock-agent missing identity"));
    EXPECT_FALSE(built->presenceTask());
    EXPECT_FALSE(built->identityAccountContext());
}

TEST_F(MacRuntimePresenceTest, LockHostWithoutCredentialTracesAndStartsNothing) {
    make(Stored::identity);
    // Turned off first, so the check below would catch a step that switches it on before it has
    // found a credential.
    model->setRemoteAccessIntent(false);
    becomeLockHost();
    EXPECT_TRUE(log->has("remote-lock-agent missing credential"));
    EXPECT_FALSE(model->remoteAccessIntent());
    EXPECT_FALSE(built->presenceTask());
    EXPECT_TRUE(starts().empty());
}

TEST_F(MacRuntimePresenceTest, LockHostNamesItsAgentAndSaysEachWaitOnce) {
    make(Stored::nothing);
    std::vector<std::string> notices;
    built->setLockHostReporting("remote-host-agent", [&notices](std::string_view text) { notices.emplace_back(text); });
    becomeLockHost();
    becomeLockHost();
    // The trace repeats on every step, while the notice to the user below appears once for the
    // same wait.
    EXPECT_EQ(log->count("remote-host-agent missing identity"), 2);
    EXPECT_FALSE(log->has("remote-lock-agent missing identity"));
    EXPECT_EQ(notices, (std::vector<std::string>{"no enrolled identity: enrol with remote.bootstrap"}));

    // The same runtime goes on, as an agent would that finds its identity and credential on a
    // later try.
    enrol(*built);
    ASSERT_FALSE(HasFatalFailure());
    bind(3);
    becomeLockHost();
    EXPECT_TRUE(built->presenceTask());
    // A new state brings a new notice; the first is not repeated.
    EXPECT_EQ(notices, (std::vector<std::string>{"no enrolled identity: enrol with remote.bootstrap",
                                                 "waiting for a claim"}));
}

// The step never throws: a host that cannot hear of local-privacy changes starts neither presence nor
// availability, traces the failure at every try of the agent's loop and tells its user once.
TEST_F(MacRuntimePresenceTest, LockHostThatCannotObserveLocalPrivacyHostsNothingAndSaysWhyOnce) {
    // Set before make, which hands it to the runtime's environment.
    notificationCenter = std::make_shared<RefusingNotificationCenter>();
    make();
    std::vector<std::string> notices;
    built->setLockHostReporting("remote-host-agent", [&notices](std::string_view text) { notices.emplace_back(text); });
    becomeLockHost();
    becomeLockHost();
    // The reason joins the error's code and its detail with a colon, and both the trace and the
    // notice carry it.
    const std::string reason = std::string("notification_socket_path_too_long: ") + RefusingNotificationCenter::detail;
    EXPECT_EQ(log->count("remote-host-agent failed remote_host_setup_failed " + reason), 2);
    EXPECT_EQ(notices, (std::vector<std::string>{"not hosting: " + reason}));
    EXPECT_FALSE(built->presenceTask());
    EXPECT_FALSE(built->availabilityTask());
    EXPECT_TRUE(starts().empty());
}

TEST_F(MacRuntimePresenceTest, LockHostNeverHostsARejectedCredentialAgainButTakesANewOne) {
    make();
    script({{std::string(host::HostControlPlaneError::credentialRevokedCode), {}, {}, false}});
    // This first publication is answered with the revoked code, so version 3 is remembered as
    // rejected.
    startPresence();
    ASSERT_TRUE(built->rejectedHostCredential());
    // Intent and published id are cleared so that a step which took up the rejected credential
    // would show by setting them again.
    model->setRemoteAccessIntent(false);
    model->setPublishedHostId(std::nullopt);

    becomeLockHost();
    EXPECT_FALSE(model->remoteAccessIntent()) << "the rejected credential changes nothing";
    EXPECT_FALSE(model->publishedHostId());
    EXPECT_FALSE(built->presenceTask());
    // Still the one publication that was rejected.
    EXPECT_EQ(starts().size(), 1u);

    // The same host id with version 4 differs from the remembered rejection, and that is enough to
    // host again.
    bind(4);
    becomeLockHost();
    EXPECT_FALSE(built->rejectedHostCredential());
    EXPECT_TRUE(model->remoteAccessIntent());
    EXPECT_EQ(model->publishedHostId(), kHostID);
    EXPECT_TRUE(built->presenceTask());
    EXPECT_EQ(starts().size(), 2u) << "presence published with the new credential";
    EXPECT_TRUE(built->availabilityTask());
}

// Replaces the file with a real JPEG of one even shade, so the runtime can load it like a user's
// picture.
void writeWallpaper(const std::filesystem::path& file, int side, std::uint8_t shade) {
    host::HostCoverImage image{side, side, {}};
    // Three bytes per pixel: a side of 64 needs 64 * 64 * 3 = 12288 bytes. The buffer has to match
    // the stated width and height.
    image.rgb.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3, shade);
    const std::optional<std::vector<std::uint8_t>> jpeg = host::HostCoverCapture::encode(image);
    ASSERT_TRUE(jpeg);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next publication reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
}

TEST_F(MacRuntimePresenceTest, TheCoverGoesUpOncePerWallpaper) {
    pictures->picture = home.path() / "wallpaper.jpg";
    writeWallpaper(*pictures->picture, 64, 40);
    make();
    startPresence();
    // The first receipt named no cover, so the runtime sent its own.
    ASSERT_EQ(presence->covers.size(), 1u) << "the first idle presence uploads the cover";
    advance(20s);
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_EQ(presence->covers.size(), 1u) << "the service holds this cover";
    // The path stays the same and the content changes, so the runtime has to notice the new
    // picture itself and not a new file name.
    writeWallpaper(*pictures->picture, 96, 200);
    advance(20s);
    EXPECT_EQ(starts().size(), 3u);
    EXPECT_EQ(presence->covers.size(), 2u) << "a new wallpaper goes up once";
    advance(20s);
    // The receipt now names the second cover, so another interval brings no third upload.
    EXPECT_EQ(presence->covers.size(), 2u);
}

TEST_F(MacRuntimePresenceTest, NoCoverGoesUpDuringASession) {
    pictures->picture = home.path() / "wallpaper.jpg";
    // A usable picture is in place, so a missing upload can only come from the active session.
    writeWallpaper(*pictures->picture, 64, 40);
    make();
    adoptSession("session-2");
    startPresence();
    advance(25s);
    // With a session presence is published every 10 s, so 25 s hold the starts at 0, 10 and 20 s.
    EXPECT_EQ(starts().size(), 3u);
    EXPECT_TRUE(presence->covers.empty());
}

}  // namespace
}  // namespace lumorra::mackit
