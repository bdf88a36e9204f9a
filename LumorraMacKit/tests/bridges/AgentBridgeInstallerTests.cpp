/*
 * Checks how AgentBridgeInstaller turns errors into install failures, how failures and phases
 * compare and are named in replies, and how an installer is put together from its options. The
 * mapping tests are tables over static functions. The Construction tests fill
 * AgentBridgeInstaller::Options, build an installer, and then look at what its maker callbacks
 * were given, at its accessors, or at operations run to their end on a manual clock. Options are
 * moved into the installer, so whatever a test wants to look at later it keeps in variables of its
 * own.
 */
#include "LumorraMacKit/engines/AgentBridgeInstallPhase.h"
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstaller.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/AgentCloudError.h"
#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/identity/MacThisComputerDeviceId.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "tests/bridges/support/RecordingBridgeOwners.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraPlatform/files/PlatformFileError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <system_error>

namespace lumorra::mackit {
namespace {

using Failure = AgentBridgeInstallFailure;
using Service = AgentBridgeServiceError;
using platform::FileErrorCode;
using platform::FileErrorDomain;
using platform::PlatformFileError;

// The underlying code is a second chance: the mapping turns to it when the error's own code
// settles nothing.
PlatformFileError cocoa(std::int64_t code, std::optional<FileErrorCode> underlying = std::nullopt) {
    return PlatformFileError(FileErrorCode{FileErrorDomain::cocoa, code}, underlying);
}

FileErrorCode posix(int code) { return FileErrorCode{FileErrorDomain::posix, code}; }

// Stores the error under its static type E without throwing it, so callers have to pass the
// concrete error; through a base reference it would be sliced and could match another rule.
template <class E>
std::exception_ptr thrown(E error) {
    return std::make_exception_ptr(std::move(error));
}

// The order of the rules shows where an error fits two of them. Cocoa 642 with an underlying
// ENOSPC is denied, because its own code is read first, whereas 256 settles nothing and lets the
// underlying 28 make it diskFull.
TEST(AgentBridgeInstaller, ServiceFailureFirstMatchingRuleWins) {
    const Failure denied(Failure::Case::configWriteDenied);
    const Failure full(Failure::Case::diskFull);
    const Failure writeFailed(Failure::Case::configWriteFailed);
    const Failure runtime(Failure::Case::runtimeMissing);
    // The answer when no rule matches: the number -1 and an empty text, so the original error
    // cannot be told from it.
    const Failure unmapped = Failure::processFailed(-1, "");
    // The same errno has to give the same failure by whichever type it arrives: EROFS is denied
    // both from filesystem_error and from FileError. The number alone is not enough, though, as 28
    // in the domain other and 5 in the future category stay unmapped. A FileError of kind
    // permissionDenied is mapped even without an errno.
    const struct {
        const char* name;
        std::exception_ptr error;
        Failure failure;
    } cases[] = {
        {"install failure as is", thrown(Failure::programFailed(3)), Failure::programFailed(3)},
        {"launchctl status lost", thrown(Service::launchctlFailed(5)), Failure(Failure::Case::backgroundNotAllowed)},
        {"bundled runtime", thrown(Service(Service::Case::bundledRuntimeMissing)), runtime},
        {"manifest", thrown(Service(Service::Case::invalidManifest)), runtime},
        {"runtime path", thrown(Service(Service::Case::invalidRuntimePath)), runtime},
        {"runtime hash", thrown(Service(Service::Case::runtimeHashMismatch)), runtime},
        {"disk space", thrown(Service(Service::Case::insufficientDiskSpace)), full},
        {"local config", thrown(Service(Service::Case::invalidLocalConfig)), writeFailed},
        {"lifecycle", thrown(Service(Service::Case::lifecycleNotOwned)), unmapped},
        {"transaction", thrown(Service(Service::Case::transactionMissing)), unmapped},
        {"legacy shutdown", thrown(Service(Service::Case::legacyShutdownTimeout)), unmapped},
        {"cocoa out of space", thrown(cocoa(640)), full},
        {"cocoa no permission", thrown(cocoa(513)), denied},
        {"cocoa read-only", thrown(cocoa(642)), denied},
        {"cocoa unknown write", thrown(cocoa(512)), writeFailed},
        {"cocoa file name", thrown(cocoa(514)), writeFailed},
        {"cocoa no such file", thrown(cocoa(4)), writeFailed},
        {"cocoa own code wins over underlying", thrown(cocoa(642, posix(ENOSPC))), denied},
        {"cocoa 256 with posix 28", thrown(cocoa(256, posix(28))), full},
        {"cocoa 256 with cocoa 513", thrown(cocoa(256, FileErrorCode{FileErrorDomain::cocoa, 513})), denied},
        {"cocoa 256 with unusable cocoa", thrown(cocoa(256, FileErrorCode{FileErrorDomain::cocoa, 256})), unmapped},
        {"cocoa 256 alone", thrown(cocoa(256)), unmapped},
        {"other domain", thrown(PlatformFileError(FileErrorCode{FileErrorDomain::other, 28})), unmapped},
        {"EPERM", thrown(core::PosixError(EPERM)), denied},
        {"EACCES", thrown(std::system_error(EACCES, std::generic_category())), denied},
        {"EROFS", thrown(std::filesystem::filesystem_error("w", std::error_code(EROFS, std::system_category()))), denied},
        {"ENOSPC", thrown(core::PosixError(ENOSPC)), full},
        {"EDQUOT", thrown(core::PosixError(EDQUOT)), full},
        {"ENOENT", thrown(std::system_error(ENOENT, std::generic_category())), writeFailed},
        {"file error with EROFS", thrown(core::FileError(core::FileError::Kind::io, "/x", EROFS)), denied},
        {"file error denied without errno", thrown(core::FileError(core::FileError::Kind::permissionDenied, "/x")), denied},
        {"file error not found", thrown(core::FileError::fromErrno(ENOENT, "/x")), writeFailed},
        {"other category", thrown(std::system_error(5, std::future_category())), unmapped},
        {"unrelated error", thrown(std::runtime_error("boom")), unmapped},
        {"cloud error", thrown(AgentCloudError(AgentCloudError::Case::network)), unmapped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentBridgeInstaller::serviceFailure(c.error), c.failure);
    }
}

// Equality covers the case and its payload, number and text alike, while a reply code names only
// the error type and the case.
TEST(AgentBridgeInstallFailure, EqualityAndMethodErrorCodes) {
    EXPECT_NE(Failure::processFailed(1, "a"), Failure::processFailed(1, "b"));
    EXPECT_NE(Failure::processFailed(1, ""), Failure::processFailed(2, ""));
    EXPECT_EQ(Failure::processFailed(-1, ""), Failure::processFailed(-1, ""));
    // The number is the same, but the case differs, which is enough to make them unequal.
    EXPECT_NE(Failure::programFailed(1), Failure::processFailed(1, ""));

    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(Failure(Failure::Case::diskFull))),
              "bridge_install_failed:AgentBridgeInstallFailure.diskFull");
    // Neither the 7 nor the text appears in the code, so a reply does not pass on what the process
    // printed.
    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(Failure::processFailed(7, "exit (7)"))),
              "bridge_install_failed:AgentBridgeInstallFailure.processFailed");
    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(Service::launchctlFailed(5))),
              "bridge_install_failed:AgentBridgeServiceError.launchctlFailed");
    EXPECT_EQ(NativeErrorCode::replyCode("bridge.install", thrown(AgentCloudError::server(502))),
              "bridge_install_failed:AgentCloudError.server");

    EXPECT_EQ(AgentCloudError::server(500), AgentCloudError::server(500));
    // These two differ by their status, although both would give the same reply code, as the line
    // for 502 above shows.
    EXPECT_NE(AgentCloudError::server(500), AgentCloudError::server(502));
    EXPECT_NE(AgentCloudError(AgentCloudError::Case::signedOut), AgentCloudError(AgentCloudError::Case::unauthorized));
}

TEST(AgentBridgeInstallPhase, ProgressNamesTheCaseAndFailuresCompareByPayload) {
    using Phase = AgentBridgeInstallPhase;
    // The progress data carries the phase name only; the reason, diskFull here, is left out and
    // has to be read from the phase itself.
    EXPECT_EQ(Phase::failed(Failure(Failure::Case::diskFull)).progressData(AgentEngine::claude),
              (nlohmann::json{{"engine", "claude"}, {"phase", "failed"}}));
    EXPECT_EQ(Phase(Phase::Case::downloading).progressData(AgentEngine::cursor),
              (nlohmann::json{{"engine", "cursor"}, {"phase", "downloading"}}));
    EXPECT_EQ(Phase::caseName(Phase::Case::verifyingPresence), "verifyingPresence");
    // A failed phase needs its reason, so the plain constructor refuses this case and
    // Phase::failed is the way to make one.
    EXPECT_THROW((void)Phase(Phase::Case::failed), std::invalid_argument);

    EXPECT_EQ(Phase::failed(Failure::processFailed(1, "a")), Phase::failed(Failure::processFailed(1, "a")));
    EXPECT_NE(Phase::failed(Failure::processFailed(1, "a")), Phase::failed(Failure::processFailed(1, "b")));
    EXPECT_NE(Phase(Phase::Case::idle), Phase(Phase::Case::installing));
}


// What the installer made its owners from.
struct MadeOwners {
    using Basis = AgentBridgeInstaller::LaunchAgentBasis;
    // Every maker adds its basis here, whatever the engine, so the size tells how many launch
    // agents were made.
    std::vector<Basis> bases;
    // Kept apart from the bases because only the grok maker is given a runtime directory.
    std::optional<std::filesystem::path> grokRuntimeDirectory;
    std::vector<std::string> kimiStyle;  // "<engine>:<releaseAdmission>"
    std::vector<std::string> managedRpc;  // labels
    int qvt = 0;
    std::optional<AgentBridgeInstaller::WorkerBasis> worker;

    // The callbacks write through this, so the MadeOwners must neither move nor end while an
    // installer may still call them.
    AgentBridgeInstaller::LaunchAgentMakers makers() {
        AgentBridgeInstaller::LaunchAgentMakers made;
        made.grok = [this](const Basis& basis, const std::optional<std::filesystem::path>& runtimeDirectory) {
            bases.push_back(basis);
            grokRuntimeDirectory = runtimeDirectory;
            return std::make_shared<testing::RecordingGrokBridgeLaunchAgent>();
        };
        made.kimiStyle = [this](const Basis& basis, AgentEngine engine, bool releaseAdmission) {
            bases.push_back(basis);
            // The flag is joined to the engine name, so one list comparison checks the order of
            // the engines and each one's release admission.
            kimiStyle.push_back(std::string(rawValue(engine)) + ":" + (releaseAdmission ? "true" : "false"));
            return std::make_shared<testing::RecordingBridgeLaunchAgent>();
        };
        made.qvt = [this](const Basis& basis) {
            bases.push_back(basis);
            ++qvt;
            return std::make_shared<testing::RecordingBridgeLaunchAgent>();
        };
        made.managedRpc = [this](const Basis& basis, const BridgeExecAgent& agent) {
            bases.push_back(basis);
            managedRpc.push_back(agent.label);
            return std::make_shared<testing::RecordingBridgeLaunchAgent>();
        };
        return made;
    }
};

struct Construction : ::testing::Test {
    // An installer built without a layout takes this directory as its home, as the test of the
    // defaults shows.
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    // Works on the runtime, so it has to be declared after it.
    lumorra::testing::ManualClock clock{runtime};

    // Runs the operation until the clock finds nothing more to do and returns the task for its
    // value or error. An operation that still waits then fails the check here instead of hanging
    // the test.
    template <class T>
    lumorra::testing::TestTask<T> finish(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task;
    }
};

// Every dependency is handed in, so each field of a basis can be traced to one option: the home to
// the layout, the store to credentials and the executable to grokExecAgentExecutable.
TEST_F(Construction, TheLaunchAgentsAndTheWorkerAreBuiltOnOneHomeStoreAndBundle) {
    MadeOwners made;
    std::vector<std::pair<std::vector<std::string>, std::optional<core::Duration>>> launchctlRuns;
    std::vector<std::pair<std::string, core::Duration>> prints;
    std::optional<LaunchctlPrint> printed;
    const auto credentials = std::make_shared<testing::RecordingBridgeCredentialStore>();
    const auto worker = std::make_shared<testing::RecordingComputerHarnessInstallerWorker>();

    AgentBridgeInstaller::Options options;
    options.layout = AgentBridgeFileLayout{home.path()};
    options.serviceManager = std::make_shared<testing::RecordingAgentBridgeServiceManager>();
    options.credentials = credentials;
    options.accountDeviceId = "device-1";
    // Taken over because accountDeviceId is set as well; given on its own it is ignored, as the
    // test of the defaults shows.
    options.keychainPreviousAccountDeviceId = "device-0";
    options.grokExecAgentExecutable = "/opt/lumorra/exec";
    // Only the path of the bundle is given. Both the runtime directory under Contents/Resources
    // and the worker's executable under Contents/MacOS are derived from it.
    options.bundle = std::make_shared<lumorra::testing::FixedMainBundle>(
        std::map<std::string, std::string, std::less<>>{}, std::filesystem::path("/Applications/Lumorra.app"));
    options.launchAgents = made.makers();
    // The basis is copied out so that it can be examined after construction, and the worker is
    // returned as it is, so the accessor can be compared with it by pointer.
    options.makeWorker = [&made, worker](const AgentBridgeInstaller::WorkerBasis& basis) {
        made.worker = basis;
        return worker;
    };
    // The fixed 3 makes it visible that the basis hands the status back unchanged and does not
    // turn a nonzero one into an error.
    options.desktopBridgeJobsRun = [&launchctlRuns](const std::vector<std::string>& arguments,
                                                   std::optional<core::Duration> timeout) {
        launchctlRuns.emplace_back(arguments, timeout);
        return 3;
    };
    // Reads printed when the coroutine runs, so the loop below can change the answer after the
    // installer is built. The label is taken by value because a coroutine may start after the
    // caller's string is gone.
    options.launchctlPrint = [&prints, &printed](std::string label,
                                                 core::Duration timeout) -> core::asio::awaitable<std::optional<LaunchctlPrint>> {
        prints.emplace_back(label, timeout);
        co_return printed;
    };
    const AgentBridgeInstaller installer(runtime.blocking(), std::move(options));

    const std::filesystem::path runtimeDirectory = "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime";
    EXPECT_EQ(installer.runtimeDirectory(), runtimeDirectory);
    EXPECT_EQ(made.grokRuntimeDirectory, runtimeDirectory);
    EXPECT_EQ(made.kimiStyle, (std::vector<std::string>{"kimi:true", "opencode:true", "antigravity:true"}));
    EXPECT_EQ(made.qvt, 1);
    EXPECT_EQ(made.managedRpc, std::vector<std::string>{"ai.lumorra.pi-bridge"});
    // One basis for grok, three for the kimi style, one for qvt and one for the managed agent. The
    // loop that follows then covers every launch agent.
    ASSERT_EQ(made.bases.size(), 6u);
    for (const auto& basis : made.bases) {
        EXPECT_EQ(basis.homeDirectory, home.path());
        EXPECT_EQ(basis.execAgentExecutable, std::filesystem::path("/opt/lumorra/exec"));
        EXPECT_EQ(basis.credentials, credentials);
        EXPECT_EQ(basis.userId, getuid());
    }

    // launchctl without a time limit; the printed job within 5 s, only on status 0.
    const auto& basis = made.bases.front();
    // The basis takes only the arguments; the recorded call shows that the installer adds the
    // empty time limit itself.
    EXPECT_EQ(basis.launchctl({"kickstart", "-k"}), 3);
    ASSERT_EQ(launchctlRuns.size(), 1u);
    EXPECT_EQ(launchctlRuns[0].first, (std::vector<std::string>{"kickstart", "-k"}));
    EXPECT_EQ(launchctlRuns[0].second, std::nullopt);
    for (const auto& [answer, text] : std::vector<std::pair<std::optional<LaunchctlPrint>, std::optional<std::string>>>{
             {LaunchctlPrint{0, "state = running"}, "state = running"},
             {LaunchctlPrint{113, "no such job"}, std::nullopt},
             {std::nullopt, std::nullopt}}) {
        // Status 0 passes its text on. With 113 the text is dropped although there is one, and a
        // print without an answer gives nothing either, so a caller cannot tell those two apart.
        printed = answer;
        EXPECT_EQ(finish(basis.launchctlPrint("ai.lumorra.qvt-bridge")).value(), text);
    }
    // The step before a launch mints the end-to-end storage key only in a production-signed program, which
    // this build is not.
    basis.ensureStorageSecret();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library/Application Support/Lumorra/Development/E2EStorage"));
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[0], std::make_pair(std::string("ai.lumorra.qvt-bridge"), core::Duration(std::chrono::seconds(5))));

    EXPECT_EQ(installer.accountDeviceId(), "device-1");
    EXPECT_EQ(installer.keychainPreviousAccountDeviceId(), "device-0");
    EXPECT_EQ(installer.credentials(), credentials);
    EXPECT_EQ(installer.layout().homeDirectory, home.path());
    EXPECT_EQ(installer.computerHarnessWorker(), worker);
    // Ends the test if makeWorker was not called, since reading the empty optional below would be
    // undefined.
    ASSERT_TRUE(made.worker);
    EXPECT_EQ(made.worker->homeDirectory, home.path());
    EXPECT_EQ(made.worker->runtimeDirectory, runtimeDirectory);
    EXPECT_EQ(made.worker->machineId, "device-1");
    EXPECT_EQ(made.worker->appExecutable, "/Applications/Lumorra.app/Contents/MacOS/Lumorra");
    EXPECT_FALSE(made.worker->managesLaunchAgent);
    // The options brought a service manager of their own, and sharing the process coordinator
    // would tie it to installers that work with another manager.
    EXPECT_NE(installer.serviceCoordinator(), AgentBridgeInstaller::sharedServiceCoordinator(runtime.blocking()));
}

TEST_F(Construction, DefaultsTakeThisComputersIdsAndTheProcessCoordinatorAndWorker) {
    AgentBridgeInstaller::Options ignoredPrevious;
    // A previous id without an accountDeviceId beside it is dropped, so that the two ids cannot
    // come from different computers.
    ignoredPrevious.keychainPreviousAccountDeviceId = "not-this-one";
    const AgentBridgeInstaller first(runtime.blocking(), std::move(ignoredPrevious));
    const AgentBridgeInstaller second(runtime.blocking());
    EXPECT_EQ(first.accountDeviceId(), MacThisComputerDeviceId::current());
    EXPECT_EQ(first.keychainPreviousAccountDeviceId(), MacThisComputerDeviceId::keychainPreviousId());
    EXPECT_EQ(first.layout().homeDirectory, home.path());

    // Compares pointers: two installers built on defaults have to share one coordinator and one
    // worker, which is what lets work started through one be ordered with work started through the
    // other.
    EXPECT_EQ(first.serviceCoordinator(), second.serviceCoordinator());
    EXPECT_EQ(first.serviceCoordinator(), AgentBridgeInstaller::sharedServiceCoordinator(runtime.blocking()));
    EXPECT_EQ(first.computerHarnessWorker(), second.computerHarnessWorker());
    EXPECT_EQ(first.computerHarnessWorker(), AgentBridgeInstaller::sharedComputerHarnessWorker());

    // A layout of its own, or a service manager of its own, makes the installer's own worker or coordinator.
    AgentBridgeInstaller::Options own;
    own.layout = AgentBridgeFileLayout{home.path()};
    own.serviceManager = std::make_shared<testing::RecordingAgentBridgeServiceManager>();
    const AgentBridgeInstaller third(runtime.blocking(), std::move(own));
    // The layout is what sets the worker apart and the service manager what sets the coordinator
    // apart; both options are given here, so both differ.
    EXPECT_NE(third.computerHarnessWorker(), first.computerHarnessWorker());
    EXPECT_NE(third.serviceCoordinator(), first.serviceCoordinator());

    // An unsigned build neither runs the runtime's launch agent nor names an exec-agent executable.
    EXPECT_FALSE(AgentBridgeInstaller::managesLaunchAgent());
    EXPECT_EQ(AgentBridgeInstaller::defaultExecAgentExecutable(), std::nullopt);
}

TEST_F(Construction, ThisBuildsOwnersRefuseWhatTheyCannotDoHere) {
    // This build's owners, with a service manager of its own over this home and no bundled runtime.
    AgentBridgeInstaller::Options options;
    options.layout = AgentBridgeFileLayout{home.path()};
    AgentBridgeServiceManager::Options managerOptions;
    // Home and support folder lie inside the temporary home, and the last path does not exist,
    // which is why the claude install further down ends as runtimeMissing.
    managerOptions.layout = AgentBridgeServiceLayout{home.path(), home.path() / "Library/Application Support", "/nonexistent"};
    options.serviceManager = std::make_shared<AgentBridgeServiceManager>(std::move(managerOptions));
    AgentBridgeInstaller installer(runtime.blocking(), std::move(options));
    const AgentBridgePairingResponse pairing{"tok", std::nullopt};

    // An unsigned build has no executable to write into the per-engine exec-agent jobs.
    for (const AgentEngine engine : {AgentEngine::kimi, AgentEngine::opencode, AgentEngine::antigravity,
                                     AgentEngine::qvt, AgentEngine::pi}) {
        // The refusal arrives as the error of a finished task and not as a throw from install.
        // Only its code is compared, not its type.
        EXPECT_EQ(lumorra::testing::errorCode(finish(installer.install(engine, pairing, "acct", {})).error()),
                  Failure(Failure::Case::runtimeMissing).code())
            << rawValue(engine);
    }
    // The service manager's own disconnect: codex is no bridge of this app in this home.
    EXPECT_EQ(lumorra::testing::errorCode(finish(installer.disconnect(AgentEngine::codex)).error()),
              AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned).code());
    // A mapped install failure: a supervised install finds no runtime.
    EXPECT_EQ(lumorra::testing::errorCode(finish(installer.install(AgentEngine::claude, pairing, std::nullopt, {})).error()),
              Failure(Failure::Case::runtimeMissing).code());
    // The installs above all failed, and none of them may leave its generation entry behind.
    EXPECT_TRUE(installer.transactionGenerations().empty());
    // The Cursor agent program has its own installer, for the installer's home.
    const auto* cursor = dynamic_cast<const CursorAgentCLIInstaller*>(installer.cursorAgentInstaller().get());
    // The cast gives null for any other kind of installer, so the test has to stop here before the
    // pointer is used.
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->homeDirectory(), home.path());
    // The computer-runtime worker of an unsigned build only asks a running runtime: none answers here.
    EXPECT_FALSE(finish(installer.prepareComputerHarness("tok", "https://cloud")).value());
    // The inspector reads the home folder; the store's refusal leaves it without a token.
    EXPECT_FALSE(installer.inspector().inspect(AgentEngine::claude, false).configExists);
}

TEST_F(Construction, AnAccountsRefreshStartsTheIndependentDesktopJobsAfterTheManagedService) {
    // Nothing of the six engines is installed in this home, so the independent start finds nothing to
    // start, whether or not the app owns the bridge jobs; it no longer refuses as not built.
    AgentBridgeInstaller::Options options;
    options.layout = AgentBridgeFileLayout{home.path()};
    const auto manager = std::make_shared<testing::RecordingAgentBridgeServiceManager>();
    options.serviceManager = manager;
    options.accountDeviceId = "device-1";
    // Handed in ready made, so the refresh has no worker of the process to share.
    options.computerHarnessWorker = std::make_shared<testing::RecordingComputerHarnessInstallerWorker>();
    AgentBridgeInstaller installer(runtime.blocking(), std::move(options));
    for (const bool appOwned : {false, true}) {
        SCOPED_TRACE(appOwned);
        // The environment belongs to the whole process, so the variable is set just for this one
        // refresh and removed before the checks; a failed check then cannot leave it to later
        // tests.
        if (appOwned) ::setenv("LUMORRA_APP_OWNS_BRIDGES", "1", 1);
        auto refreshed = finish(installer.prepareForAutomaticRefresh("acct", false));
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        EXPECT_EQ(refreshed.error(), nullptr) << lumorra::testing::errorCode(refreshed.error());
    }
    // Calling back on an empty record would be undefined, so the test ends here if the manager was
    // never asked.
    ASSERT_FALSE(manager->script.calls().empty());
    // Only the beginning is compared, because the test sets no previous device id and the last
    // argument of the call depends on it.
    EXPECT_TRUE(manager->script.calls().back().starts_with("ensureManagedServiceRunning(device-1,acct"))
        << manager->script.calls().back();
}

TEST_F(Construction, TheUnbuiltLaunchAgentsNeitherStopNorHoldUpAnAccountChangeOfTheManagersEngines) {
    // The stand-ins of the six launch agents, with a manager that parks and brings back codex.
    AgentBridgeInstaller::Options options;
    options.layout = AgentBridgeFileLayout{home.path()};
    const auto manager = std::make_shared<testing::RecordingAgentBridgeServiceManager>();
    // These three fields script the manager's answers: codex is parked at sign-out, brought back
    // at sign-in and then confirmed, with nothing in the unconfirmed set.
    manager->suspended = {AgentEngine::codex};
    manager->resumed = {AgentEngine::codex};
    manager->confirmation = {{AgentEngine::codex}, {}};
    options.serviceManager = manager;
    options.accountDeviceId = "device-1";
    options.credentials = std::make_shared<testing::RecordingBridgeCredentialStore>();
    options.computerHarnessWorker = std::make_shared<testing::RecordingComputerHarnessInstallerWorker>();
    AgentBridgeInstaller installer(runtime.blocking(), std::move(options));

    auto signedOut = finish(installer.suspendForSignOut("acct"));
    ASSERT_EQ(signedOut.error(), nullptr);
    EXPECT_EQ(signedOut.value(), std::set<AgentEngine>{AgentEngine::codex});
    auto signedIn = finish(installer.resumeAfterSignInWithReceipts("acct"));
    ASSERT_EQ(signedIn.error(), nullptr);
    EXPECT_EQ(signedIn.value(), (AgentBridgeInstaller::SignInReceipts{{AgentEngine::codex}, {}}));
    // What would act still refuses.
    EXPECT_EQ(lumorra::testing::errorCode(finish(installer.disconnect(AgentEngine::kimi)).error()),
              "BridgeOwnerNotBuiltError.kimiLaunchAgent");
}

}  // namespace
}  // namespace lumorra::mackit
