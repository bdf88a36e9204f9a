#include "LumorraMacKit/runtime/FileMacRemoteHostStatusStore.h"
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"
#include "LumorraRemoteProtocol/host/RemoteHostStatusFilePolicy.h"
#include "tests/runtime/MacRuntimeBench.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace runtime_doubles;
using lumorra::testing::TestTask;
using Published = protocol::RemoteHostPublishedStatus;
using PublishedPhase = protocol::RemoteHostPublishedPhase;

const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";
const RemoteControllerIdentity kController{"device-a1b2c3", "iPhone A1B2C3"};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A runtime of a chosen role whose host status store is the file store of its temporary home.
class MacRuntimeHostStatusTest : public ::testing::Test, protected MacRuntimeBench {
protected:
    MacRuntimeHostStatusTest() {
        bundle = std::make_shared<lumorra::testing::FixedMainBundle>(std::map<std::string, std::string, std::less<>>{
            {"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "318"}});
    }
    ~MacRuntimeHostStatusTest() override { shutDown(built, {}); }

    void make(MacRemoteProcessRole role, std::vector<std::string> arguments = {"/usr/bin/LumorraNative"}) {
        MacRuntimeEnvironment environment = this->environment();
        environment.exit = [](int) {};
        environment.arguments = std::move(arguments);
        statusStore = std::make_shared<FileMacRemoteHostStatusStore>(
            FileMacRemoteHostStatusStore::defaultDirectory(environment.paths));
        built = std::make_shared<MacRuntime>(
            std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true}), store,
            std::make_shared<UnusedEnrollmentService>(),
            std::make_unique<lumorra::testing::UnavailableHostControlPlane>(), nullptr, MacRuntime::FeedbackClock{},
            std::make_shared<IdleLaunchAtLogin>(), std::make_shared<RecordingAgentService>(), hostAgent, statusStore,
            std::make_shared<SystemMacRemoteHostRecycler>(), std::make_shared<CountingPrewarmer>(), role,
            MacRuntime::defaultPresenceInterval, std::make_shared<SystemMacAppRelauncher>(),
            std::make_shared<FakePowerBackend>(), std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(),
            false, std::move(environment));
    }
    Published published() {
        const std::optional<Published> status = statusStore->read();
        EXPECT_TRUE(status);
        return status.value_or(Published{});
    }
    // Starts the mirror through the permission step of a dashboard that wants remote access.
    void startMirror() {
        model->setRemoteAccessIntent(true);
        built->applyPermissions({true, true}, model);
        clock.runUntilIdle();
        ASSERT_TRUE(built->hostStatusMirrorTask());
    }
    int maintained() const { return static_cast<int>(std::count(hostAgent->calls.begin(), hostAgent->calls.end(), "maintain")); }
    void pass() { advance(2s, 2s); }

    std::shared_ptr<RecordingAgentService> hostAgent = std::make_shared<RecordingAgentService>();
    std::shared_ptr<FileMacRemoteHostStatusStore> statusStore;
    std::shared_ptr<MacRuntime> built;
};

TEST_F(MacRuntimeHostStatusTest, AControlledHostPublishesEveryFieldInTheFilesForm) {
    make(MacRemoteProcessRole::host);
    enrol(*built);
    bind({kHostID, 7, "Studio Mac"}, *context);
    model->setPhase(ControlledPhase{kController, clock.wall()});
    model->setMissingPermissions({MacPermission::screenRecording});
    model->setLastPresenceSuccessAt(core::WallPoint(std::chrono::seconds(1'800'000'005)));
    model->setPublishedHostId(kHostID);
    TestTask<void> rejected(runtime.main(), built->hostCredentialRejected(model));
    clock.runUntilIdle();
    ASSERT_TRUE(rejected.succeeded());

    EXPECT_EQ(readText(statusStore->file()),
              R"j({"controlReady":true,"controllerId":"device-a1b2c3","controllerName":"iPhone A1B2C3",)j"
              R"j("hostId":"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70","keepAwake":"off",)j"
              R"j("lastPresenceSuccessAt":"2027-01-15T08:00:05Z","phase":"controlled",)j"
              R"j("rejectedCredentialVersion":7,"runtimeVersion":"1.4.2(318)"})j");
    EXPECT_EQ(modeOf(statusStore->directory()), 0700u);
    EXPECT_EQ(modeOf(statusStore->file()), 0600u);
}

// The agent exits right after this step, so the file and the journal must already say the session ended.
TEST_F(MacRuntimeHostStatusTest, AnExitDuringASessionLeavesItConcludedInTheStatusAndTheJournal) {
    make(MacRemoteProcessRole::host);
    enrol(*built);
    ASSERT_FALSE(HasFatalFailure());
    bind({kHostID, 7, "Studio Mac"}, *context);
    model->setRemoteAccessIntent(true);
    built->startPresence(model);
    clock.runUntilIdle();
    ASSERT_TRUE(built->presenceTask());
    auto session = std::make_shared<FakeSession>(MacRemoteSessionRequest{});
    const std::string sessionID = "3b6c1f0e-2a4d-4c8e-9f10-1a2b3c4d5e6f";
    built->adoptSession(session, sessionID);
    model->setPhase(ControlledPhase{kController, clock.wall()});
    Published controlled;
    controlled.phase = PublishedPhase::controlled;
    controlled.controlReady = true;
    statusStore->write(controlled);
    const std::shared_ptr<host::HostSessionDiagnosticJournal> journal = built->remoteSessionDiagnostics();
    journal->record(sessionID, kHostID, "closed", std::nullopt, "host_restarting", clock.wall());

    TestTask<void> exit(runtime.main(), built->prepareForAgentExit());
    clock.runUntilIdle();
    ASSERT_TRUE(exit.succeeded()) << "no batching delay passed";
    EXPECT_EQ(session->calls, (std::vector<std::string>{"announce host_restarting", "finish host_restarting"}));
    const Published left = published();
    EXPECT_EQ(left.phase, PublishedPhase::idle);
    EXPECT_FALSE(left.controlReady);
    EXPECT_FALSE(left.controllerId);
    const std::string written =
        readText(lumorra::testing::pathsIn(home).lumorraSupport() / "remote-host" / "session-diagnostics.json");
    EXPECT_NE(written.find("\"closed\""), std::string::npos) << "written before the exit, not after the batching delay: " << written;
}

TEST_F(MacRuntimeHostStatusTest, ThePhaseTableDecidesPhaseControllerReadinessAndVersion) {
    struct Case {
        const char* name;
        MacAppPhase phase;
        std::set<MacPermission> missing;
        PublishedPhase published;
        bool controller;
        bool controlReady;
        bool version;
    };
    make(MacRemoteProcessRole::lock);
    const core::WallPoint at = clock.wall();
    for (const Case& c : {
             Case{"incoming", IncomingSessionPhase{kController}, {}, PublishedPhase::incoming, true, false, true},
             Case{"connecting", ConnectingPhase{kController}, {}, PublishedPhase::connecting, true, false, true},
             Case{"controlled", ControlledPhase{kController, at}, {}, PublishedPhase::controlled, true, true, true},
             Case{"controlled without accessibility", ControlledPhase{kController, at},
                  {MacPermission::accessibility}, PublishedPhase::controlled, true, false, true},
             Case{"reconnecting", ReconnectingPhase{kController, 2}, {}, PublishedPhase::reconnecting, true, false, false},
             Case{"transferring", TransferringFilesPhase{kController}, {}, PublishedPhase::transferringFiles, true, false,
                  true},
             Case{"online", OnlinePhase{}, {}, PublishedPhase::idle, false, false, true},
             Case{"revoked", RevokedPhase{}, {}, PublishedPhase::idle, false, false, true},
         }) {
        model->setPhase(c.phase);
        model->setMissingPermissions(c.missing);
        built->publishHostStatus(*model);
        const Published status = published();
        EXPECT_EQ(status.phase, c.published) << c.name;
        EXPECT_EQ(status.controllerId.has_value(), c.controller) << c.name;
        EXPECT_EQ(status.controlReady, c.controlReady) << c.name;
        EXPECT_EQ(status.runtimeVersion.has_value(), c.version) << c.name;
        EXPECT_FALSE(status.rejectedCredentialVersion) << c.name;
    }
}

TEST_F(MacRuntimeHostStatusTest, ARejectionOfAnotherHostIdIsNotPublished) {
    make(MacRemoteProcessRole::host);
    enrol(*built);
    bind({kHostID, 7, "Studio Mac"}, *context);
    model->setPublishedHostId("1d2e3f40-5a6b-4c7d-8e9f-a0b1c2d3e4f5");
    TestTask<void> rejected(runtime.main(), built->hostCredentialRejected(model));
    clock.runUntilIdle();
    ASSERT_TRUE(rejected.succeeded());
    ASSERT_TRUE(built->rejectedHostCredential());
    EXPECT_FALSE(published().rejectedCredentialVersion);
}

TEST_F(MacRuntimeHostStatusTest, OnlyTheLoopOwnerPublishes) {
    make(MacRemoteProcessRole::dashboard);
    built->publishHostStatus(*model);
    EXPECT_FALSE(fs::exists(statusStore->directory()));
}

TEST_F(MacRuntimeHostStatusTest, AWriteReplacesALinkAtTheFileInsteadOfFollowingIt) {
    make(MacRemoteProcessRole::host);
    fs::create_directories(statusStore->directory());
    const fs::path elsewhere = home.path() / "elsewhere.json";
    writeText(elsewhere, "keep");
    fs::create_symlink(elsewhere, statusStore->file());
    built->publishHostStatus(*model);
    EXPECT_FALSE(fs::is_symlink(statusStore->file()));
    EXPECT_EQ(published().phase, PublishedPhase::idle);
    EXPECT_EQ(readText(elsewhere), "keep");
}

TEST_F(MacRuntimeHostStatusTest, TheMirrorMaintainsTheHostJobEveryFifthPassOnlyWithAnAuthorization) {
    make(MacRemoteProcessRole::dashboard);
    startMirror();
    for (int i = 0; i < 6; ++i) pass();
    EXPECT_EQ(maintained(), 0) << "no enrolment authorization";

    shutDown(built, {});
    hostAgent->calls.clear();
    make(MacRemoteProcessRole::dashboard);
    enrol(*built);
    startMirror();
    std::vector<int> counts{maintained()};
    for (int i = 0; i < 10; ++i) {
        pass();
        counts.push_back(maintained());
    }
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}));
}

TEST_F(MacRuntimeHostStatusTest, TheMirrorSkipsWhatItCannotReadAndKeepsTheModel) {
    make(MacRemoteProcessRole::dashboard);
    Published controlled;
    controlled.phase = PublishedPhase::controlled;
    controlled.controllerId = kController.id;
    controlled.controllerName = kController.displayName;
    controlled.controlReady = true;
    controlled.hostId = kHostID;
    statusStore->write(controlled);
    startMirror();
    ASSERT_TRUE(std::holds_alternative<ControlledPhase>(model->phase()));
    const MacAppPhase mirrored = model->phase();

    const fs::path file = statusStore->file();
    const fs::path elsewhere = home.path() / "idle.json";
    writeText(elsewhere, R"({"controlReady":false,"phase":"idle"})");
    struct Case {
        const char* name;
        std::function<void()> place;
    };
    for (const Case& c : {
             Case{"deleted", [&] { fs::remove(file); }},
             Case{"unknown phase", [&] { writeText(file, R"({"controlReady":false,"phase":"dancing"})"); }},
             Case{"not JSON", [&] { writeText(file, "{"); }},
             Case{"link", [&] { fs::create_symlink(elsewhere, file); }},
             Case{"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
             Case{"too large",
                  [&] {
                      writeText(file, R"({"controlReady":false,"phase":"idle","pad":")" + std::string(65 * 1024, 'x') +
                                          "\"}");
                  }},
         }) {
        fs::remove(file);
        c.place();
        pass();
        EXPECT_EQ(model->phase(), mirrored) << c.name;
        EXPECT_TRUE(built->hostStatusMirrorTask()) << c.name;
    }

    fs::remove(file);
    Published idle;
    statusStore->write(idle);
    pass();
    EXPECT_TRUE(std::holds_alternative<OnlinePhase>(model->phase())) << "the mirror kept running";
}

TEST_F(MacRuntimeHostStatusTest, TheMirrorEndsAtItsFirstPassAfterAccessIsNoLongerWanted) {
    make(MacRemoteProcessRole::dashboard);
    startMirror();
    model->setRemoteAccessIntent(false);
    pass();
    EXPECT_FALSE(built->hostStatusMirrorTask());

    model->setRemoteAccessIntent(true);
    startMirror();
    model->setRemoteAccessPausedByUser(true);
    built->applyPermissions({true, true}, model);
    EXPECT_FALSE(built->hostStatusMirrorTask()) << "the permission step cancels it at once";
}

TEST_F(MacRuntimeHostStatusTest, AProcessNamedTheHostAgentNeverMirrors) {
    make(MacRemoteProcessRole::dashboard, {"/usr/bin/LumorraNative", "--remote-host"});
    model->setRemoteAccessIntent(true);
    built->applyPermissions({true, true}, model);
    clock.runUntilIdle();
    EXPECT_FALSE(built->hostStatusMirrorTask());
}

// The writer of the cross-process test: an agent runtime under the given HOME publishes a controlled
// status and says "written". Runs only when started by that test.
TEST(MacRuntimeHostStatusWriter, DISABLED_PublishesAControlledStatus) {
    const char* given = std::getenv("HOME");
    ASSERT_TRUE(given);
    const fs::path directory = FileMacRemoteHostStatusStore::defaultDirectory({given, given, given});
    MacRuntimeBench bench;
    MacRuntimeEnvironment environment = bench.environment();
    environment.exit = [](int) {};
    auto built = std::make_shared<MacRuntime>(
        std::make_shared<lumorra::testing::FixedHostPermissions>(), bench.store,
        std::make_shared<UnusedEnrollmentService>(), std::make_unique<lumorra::testing::UnavailableHostControlPlane>(),
        nullptr, MacRuntime::FeedbackClock{}, std::make_shared<IdleLaunchAtLogin>(),
        std::make_shared<IdleAgentService>(), std::make_shared<IdleAgentService>(),
        std::make_shared<FileMacRemoteHostStatusStore>(directory), std::make_shared<SystemMacRemoteHostRecycler>(),
        std::make_shared<CountingPrewarmer>(), MacRemoteProcessRole::host, MacRuntime::defaultPresenceInterval,
        std::make_shared<SystemMacAppRelauncher>(), std::make_shared<FakePowerBackend>(),
        std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(), false, std::move(environment));
    bench.model->setPhase(ControlledPhase{kController, bench.clock.wall()});
    built->publishHostStatus(*bench.model);
    bench.shutDown(built, {});
    std::cout << "\nwritten" << std::endl;
}

TEST_F(MacRuntimeHostStatusTest, ADashboardInAnotherProcessMirrorsWhatTheAgentWrote) {
    make(MacRemoteProcessRole::dashboard);
    startMirror();
    ASSERT_TRUE(std::holds_alternative<OnlinePhase>(model->phase()));

    lumorra::testing::ChildProcess::Options options;
    options.home = home.path().string();
    lumorra::testing::ChildProcess writer(fs::read_symlink("/proc/self/exe").string(),
                                          {"--gtest_also_run_disabled_tests",
                                           "--gtest_filter=MacRuntimeHostStatusWriter.*"},
                                          options);
    bool written = false;
    for (auto line = writer.readLine(); line && !written; line = writer.readLine()) written = *line == "written";
    ASSERT_TRUE(written) << writer.readErrorToEnd();
    EXPECT_EQ(writer.wait(), 0);

    for (int i = 0; i < 2 && !std::holds_alternative<ControlledPhase>(model->phase()); ++i) pass();
    ASSERT_TRUE(std::holds_alternative<ControlledPhase>(model->phase()));
    EXPECT_EQ(std::get<ControlledPhase>(model->phase()).controller, kController);
}

}  // namespace
}  // namespace lumorra::mackit
