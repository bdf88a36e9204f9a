#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/feedback/MacAuthSessionFailure.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"
#include "LumorraRemoteMac/power/HostPowerCoordinator.h"
#include "LumorraRemoteMac/privacy/HostNearbyPrivacy.h"
#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "tests/runtime/MacRuntimeDoubles.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::errorCode;
using lumorra::testing::TestTask;
using namespace runtime_doubles;

// A session that records how it is ended.
class ScriptedSession final : public MacRemoteSessionRunning {
public:
    core::asio::awaitable<void> run() override { co_return; }
    std::optional<std::string> finishCode() const override { return finished; }
    bool finishWasLocalCaptureFailure() const override { return false; }
    bool streamingStarted() const override { return false; }
    core::asio::awaitable<std::optional<std::string>> endingCode() override { co_return ending; }
    core::asio::awaitable<bool> recordEndingCode(std::string code) override {
        if (stopped || ending) co_return false;
        ending = code;
        co_return true;
    }
    core::asio::awaitable<void> announceEnd(std::string code) override {
        calls.push_back("announce " + code);
        co_return;
    }
    core::asio::awaitable<void> finish(std::string code, bool notifyPeer, bool localCaptureFailure) override {
        calls.push_back("finish " + code + (notifyPeer ? " peer" : "") + (localCaptureFailure ? " capture" : ""));
        finished = code;
        co_return;
    }

    bool stopped = false;
    std::optional<std::string> ending;
    std::optional<std::string> finished;
    std::vector<std::string> calls;
};

class MacRuntimeTest : public ::testing::Test {
protected:
    MacRuntimeTest() { clock.setWall(core::WallPoint(std::chrono::seconds(1'800'000'000))); }
    ~MacRuntimeTest() override {
        built.reset();
        clock.runUntilIdle();
    }

    std::shared_ptr<MacRuntime> make(std::optional<MacRemoteProcessRole> kind = std::nullopt,
                                     std::vector<std::string> arguments = {"/usr/bin/LumorraNative"},
                                     bool withStore = true) {
        MacRuntimeEnvironment environment{runtime.main(),
                                          runtime.workers(),
                                          runtime.blocking(),
                                          &clock,
                                          lumorra::testing::pathsIn(home),
                                          bundle,
                                          &session,
                                          &mediaActivity,
                                          std::move(arguments),
                                          notifications,
                                          std::make_shared<SilentLog>(),
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {}};
        return std::make_shared<MacRuntime>(
            std::make_shared<lumorra::testing::FixedHostPermissions>(), withStore ? store : nullptr,
            std::make_shared<UnusedEnrollmentService>(), std::make_unique<lumorra::testing::UnavailableHostControlPlane>(), nullptr,
            MacRuntime::FeedbackClock{}, std::make_shared<IdleLaunchAtLogin>(), std::make_shared<IdleAgentService>(),
            std::make_shared<IdleAgentService>(), std::make_shared<IdleStatusStore>(),
            std::make_shared<SystemMacRemoteHostRecycler>(), prewarmer, kind, MacRuntime::defaultPresenceInterval,
            std::make_shared<SystemMacAppRelauncher>(), powerBackend, std::make_shared<NeverLocks>(),
            std::make_shared<AlwaysAwake>(), false, std::move(environment));
    }

    TestTask<host::HostIdentityAccountContext> activate(MacRuntime& target, MacRuntimeEnrollmentAuthorization authorization,
                                                        std::shared_ptr<MacEnrollmentTokenSource> source) {
        TestTask<host::HostIdentityAccountContext> task(runtime.main(),
                                                        target.activateRemoteAccount(std::move(authorization), source));
        clock.runUntilIdle();
        return task;
    }

    static std::string failureCode(const std::exception_ptr& error) { return errorCode(error); }

    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<lumorra::testing::FixedMainBundle> bundle = std::make_shared<lumorra::testing::FixedMainBundle>();
    core::HttpClient session{core::HttpClient::Options{}};
    webrtc::RemoteMediaActivity mediaActivity;
    std::shared_ptr<lumorra::testing::RecordingDistributedNotificationCenter> notifications =
        std::make_shared<lumorra::testing::RecordingDistributedNotificationCenter>();
    std::shared_ptr<CountingKeychain> keychain = std::make_shared<CountingKeychain>(
        std::make_shared<host::HostFileKeychain>(home.path() / "identity", runtime.workers()));
    std::shared_ptr<host::HostIdentityStore> store = std::make_shared<host::HostIdentityStore>(
        keychain, std::make_shared<host::SoftwareHostSigningKeyFactory>(), runtime.workers(),
        [] { return std::optional<std::string>(std::string(64, '0')); }, clock);
    std::shared_ptr<CountingPrewarmer> prewarmer = std::make_shared<CountingPrewarmer>();
    std::shared_ptr<FakePowerBackend> powerBackend = std::make_shared<FakePowerBackend>();
    std::shared_ptr<MacRuntime> built;
};

TEST(MacRuntimeVersionTest, JoinsShortAndBundleVersionsWithoutABlank) {
    using Info = std::map<std::string, std::string, std::less<>>;
    struct Case {
        Info info;
        std::string app;
        std::string runtime;
    };
    const std::vector<Case> cases{
        {{{"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", "45"}}, "1.2.3", "1.2.3(45)"},
        {{{"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", ""}}, "1.2.3", "1.2.3"},
        {{{"CFBundleShortVersionString", "1.2.3"}}, "1.2.3", "1.2.3"},
        {{{"CFBundleVersion", "45"}}, "0.1.0", "0.1.0(45)"},
        {{}, "0.1.0", "0.1.0"},
    };
    for (const Case& c : cases) {
        const lumorra::testing::FixedMainBundle bundle(c.info);
        EXPECT_EQ(MacRuntime::appVersion(bundle), c.app);
        EXPECT_EQ(MacRuntime::runtimeVersion(bundle), c.runtime);
    }
}

TEST(MacRemoteProcessRoleTest, OnlyTheAgentsOwnTheRemoteHostLoops) {
    using Role = MacRemoteProcessRole;
    struct Case {
        std::optional<Role> override;
        std::vector<std::string> arguments;
        bool owns;
    };
    const std::vector<Case> cases{
        {std::nullopt, {"/app/LumorraNative"}, false},
        {std::nullopt, {"/app/LumorraNative", "--remote-host"}, true},
        {std::nullopt, {"/app/LumorraNative", "--remote-agent"}, true},
        {std::nullopt, {"/app/LumorraNative", "--remote-host=1"}, false},
        {Role::host, {"/app/LumorraNative"}, true},
        {Role::lock, {"/app/LumorraNative"}, true},
        {Role::dashboard, {"/app/LumorraNative"}, false},
        {Role::dashboard, {"/app/LumorraNative", "--remote-agent"}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ownsRemoteHostLoops(c.override, c.arguments), c.owns) << c.arguments.back();
        EXPECT_EQ(isDashboardProcess(c.override, c.arguments), !c.owns) << c.arguments.back();
    }
}

TEST(MacRuntimeEnrollmentAuthorizationTest, EqualityComparesTokensAndWholeContexts) {
    const MacAuthRequestContext context{"ada@example.com", 1, 2};
    EXPECT_EQ((MacRuntimeEnrollmentAuthorization{"t", std::nullopt}),
              (MacRuntimeEnrollmentAuthorization{"t", std::nullopt}));
    EXPECT_EQ((MacRuntimeEnrollmentAuthorization{"t", context}), (MacRuntimeEnrollmentAuthorization{"t", context}));
    EXPECT_NE((MacRuntimeEnrollmentAuthorization{"t", context}), (MacRuntimeEnrollmentAuthorization{"t", std::nullopt}));
    EXPECT_NE((MacRuntimeEnrollmentAuthorization{"t", context}),
              (MacRuntimeEnrollmentAuthorization{"t", MacAuthRequestContext{"ada@example.com", 1, 3}}));
    EXPECT_NE((MacRuntimeEnrollmentAuthorization{"t", context}), (MacRuntimeEnrollmentAuthorization{"u", context}));
    EXPECT_NE((RemoteHostCredentialRejection{"host", 1}), (RemoteHostCredentialRejection{"host", 2}));
}

TEST_F(MacRuntimeTest, ConstructionStartsNothingAndGivesFreshGenerations) {
    built = make();
    auto other = make();
    clock.runUntilIdle();

    EXPECT_EQ(built->identityStore(), store);
    EXPECT_EQ(keychain->reads, 0);
    EXPECT_EQ(prewarmer->starts, 0);
    EXPECT_EQ(prewarmer->stops, 0);
    EXPECT_EQ(notifications->observerCount(std::string(host::HostPowerCoordinator::settingsChangedNotification)), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library"));

    const std::optional<core::Uuid> generation = core::Uuid::fromText(built->processGeneration());
    ASSERT_TRUE(generation);
    EXPECT_EQ(generation->lowerText(), built->processGeneration());
    EXPECT_NE(built->processGeneration(), other->processGeneration());
    EXPECT_NE(built->hostRoomEpoch(), other->hostRoomEpoch());

    EXPECT_FALSE(built->identityAccountContext());
    EXPECT_FALSE(built->activeEnrollmentAuthorization());
    EXPECT_FALSE(built->activeEnrollmentTokenSource());
    EXPECT_FALSE(built->activeSession());
    EXPECT_FALSE(built->agentExiting());
    EXPECT_FALSE(built->reclaimsRejectedHostCredential());
    EXPECT_EQ(built->presenceInterval(), 20s);
    EXPECT_EQ(built->diagnosticUploader()->role(), webrtc::RemoteDiagnosticUploaderRole::host);
    EXPECT_TRUE(built->isDashboardProcess());
}

TEST_F(MacRuntimeTest, WithoutAStoreTheUnsignedBuildMakesTheDevelopmentStore) {
    built = make(std::nullopt, {"/usr/bin/LumorraNative"}, false);
    ASSERT_NE(built->identityStore(), nullptr);
    EXPECT_NE(built->identityStore(), store);
    EXPECT_FALSE(MacRuntime::signedForCredentialReclaim());
}

TEST_F(MacRuntimeTest, MembersAreBuiltOnceOnFirstUse) {
    built = make();
    const auto& journal = built->remoteSessionDiagnostics();
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(built->remoteSessionDiagnostics(), journal);
    EXPECT_EQ(&built->nearbyPrivacy(), &built->nearbyPrivacy());
    EXPECT_FALSE(built->nearbyPrivacy().feature());

    const auto power = built->hostPower();
    EXPECT_EQ(built->hostPower(), power);
    EXPECT_EQ(notifications->observerCount(std::string(host::HostPowerCoordinator::settingsChangedNotification)), 1u);
}

// A lock agent keeps no standby assertion while hosting; any other process does with "always".
TEST_F(MacRuntimeTest, ALockKindMakesALockAgentPowerCoordinatorWithoutTheFlag) {
    using Level = protocol::RemoteHostKeepAwakeLevel;
    struct Case {
        std::optional<MacRemoteProcessRole> kind;
        std::vector<std::string> arguments;
        Level hosting;
        bool owns;
    };
    const std::vector<Case> cases{
        {MacRemoteProcessRole::lock, {"/usr/bin/LumorraNative"}, Level::off, true},
        {std::nullopt, {"/usr/bin/LumorraNative", "--remote-agent"}, Level::off, true},
        {MacRemoteProcessRole::host, {"/usr/bin/LumorraNative"}, Level::standby, true},
        {std::nullopt, {"/usr/bin/LumorraNative"}, Level::standby, false},
    };
    for (const Case& c : cases) {
        auto target = make(c.kind, c.arguments);
        EXPECT_EQ(target->ownsRemoteHostLoops(), c.owns);
        target->hostPower()->setHosting(true);
        clock.runUntilIdle();
        EXPECT_EQ(target->hostPower()->level(), c.hosting);
        target->hostPower()->shutdown();
        target.reset();
        clock.runUntilIdle();
    }
}

TEST_F(MacRuntimeTest, AnAuthorizationWithoutContextFailsBeforeTheStoreIsAsked) {
    built = make(MacRemoteProcessRole::host);
    auto source = std::make_shared<ScriptedTokenSource>();
    auto task = activate(*built, {"token", std::nullopt}, source);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(failureCode(task.error()), "MacAuthSessionFailure.accountChanged");
    EXPECT_EQ(keychain->reads, 0);
    EXPECT_EQ(source->checks, 0);
    EXPECT_FALSE(built->identityAccountContext());
}

TEST_F(MacRuntimeTest, ATokenSourceThatIsNotBoundOrNotCurrentFailsAtOnce) {
    built = make(MacRemoteProcessRole::host);
    const MacAuthRequestContext context{"ada@example.com", 3, 7};
    auto plain = activate(*built, {"token", context}, std::make_shared<PlainTokenSource>());
    EXPECT_EQ(failureCode(plain.error()), "MacAuthSessionFailure.accountChanged");

    auto stale = std::make_shared<ScriptedTokenSource>();
    stale->answers = {false};
    auto task = activate(*built, {"token", context}, stale);
    EXPECT_EQ(failureCode(task.error()), "MacAuthSessionFailure.accountChanged");
    EXPECT_EQ(keychain->reads, 0);
    EXPECT_FALSE(built->activeEnrollmentTokenSource());
}

TEST_F(MacRuntimeTest, ASignOutDuringTheStoreActivationLeavesTheAccountFieldsAlone) {
    built = make();
    auto first = std::make_shared<ScriptedTokenSource>();
    const MacRuntimeEnrollmentAuthorization firstAuthorization{"token-1", first->context};
    auto ok = activate(*built, firstAuthorization, first);
    ASSERT_TRUE(ok.succeeded()) << errorCode(ok.error());
    const host::HostIdentityAccountContext active = ok.value();

    auto second = std::make_shared<ScriptedTokenSource>();
    second->context = {"grace@example.com", 4, 1};
    second->answers = {true, true, false};
    const int readsBefore = keychain->reads;
    auto task = activate(*built, {"token-2", second->context}, second);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(failureCode(task.error()), "MacAuthSessionFailure.accountChanged");
    EXPECT_EQ(second->checks, 3);
    EXPECT_GT(keychain->reads, readsBefore);  // the store did activate the new owner

    EXPECT_EQ(built->identityAccountContext(), active);
    EXPECT_EQ(built->activeEnrollmentAuthorization(), firstAuthorization);
    EXPECT_EQ(built->activeEnrollmentTokenSource(), first);
}

TEST_F(MacRuntimeTest, ASuccessfulActivationSetsTheAccountFields) {
    built = make();
    auto source = std::make_shared<ScriptedTokenSource>();
    const MacRuntimeEnrollmentAuthorization authorization{"token-1", source->context};
    auto task = activate(*built, authorization, source);
    ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
    EXPECT_EQ(task.value().ownerAccountHash, MacRuntimeAccountScope::hash("ada@example.com"));
    EXPECT_EQ(source->checks, 3);
    EXPECT_EQ(built->identityAccountContext(), task.value());
    EXPECT_EQ(built->activeEnrollmentAuthorization(), authorization);
    EXPECT_EQ(built->activeEnrollmentTokenSource(), source);
}

// A started host upload restores the uploader's state file; an idle one has not read it yet.
TEST_F(MacRuntimeTest, TheDiagnosticUploadStartsOnlyWhereTheProcessOwnsTheLoops) {
    struct Case {
        std::optional<MacRemoteProcessRole> kind;
        bool started;
    };
    for (const Case c : {Case{MacRemoteProcessRole::host, true}, Case{MacRemoteProcessRole::dashboard, false}}) {
        auto target = make(c.kind);
        const webrtc::RemoteDiagnosticUploader::Binding binding{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70",
                                                                 "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                                                                 1'800'000'000.0,
                                                                 {},
                                                                 std::nullopt};
        const auto& stateURL = target->diagnosticUploader()->stateURL();
        std::filesystem::create_directories(stateURL.parent_path());
        std::ofstream(stateURL) << webrtc::RemoteDiagnosticUploader::encodeState({binding});

        auto source = std::make_shared<ScriptedTokenSource>();
        auto task = activate(*target, {"token-1", source->context}, source);
        ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
        TestTask<std::vector<webrtc::RemoteDiagnosticUploader::Binding>> bindings(
            runtime.main(), target->diagnosticUploader()->bindings());
        clock.runUntilIdle();
        ASSERT_TRUE(bindings.succeeded());
        EXPECT_EQ(bindings.value().size(), c.started ? 1u : 0u);
        target.reset();
        clock.runUntilIdle();
        std::filesystem::remove(stateURL);
    }
}

TEST_F(MacRuntimeTest, TearDownEndsTheActiveSessionOnceAndStopsTheWarmUp) {
    struct Case {
        bool stopped;
        std::optional<std::string> ending;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {false, std::nullopt, {"announce host_terminated", "finish host_terminated"}},
        {false, "host_credential_revoked", {"finish host_terminated"}},
        {true, std::nullopt, {"finish host_terminated"}},
    };
    for (const Case& c : cases) {
        prewarmer->stops = 0;
        auto session = std::make_shared<ScriptedSession>();
        session->stopped = c.stopped;
        session->ending = c.ending;
        auto target = make(MacRemoteProcessRole::host);
        target->adoptSession(session, "session-1");
        target.reset();
        clock.runUntilIdle();
        EXPECT_EQ(session->calls, c.calls);
        EXPECT_EQ(prewarmer->stops, 1);
    }
}

}  // namespace
}  // namespace lumorra::mackit
