/*
 * Drives the real installer against a temporary home, with a shell script in place of launchctl
 * and a fake process runner. Coroutines start on an io context that the test thread pumps until
 * they finish, while blocking work goes to a pool of one thread. The script leaves its arguments
 * and marker files in its own folder, which is how a test sees what ran and can hold a run open
 * midway. The bridge jobs' state belongs to the process, so it is reset before and after each
 * test. Further tests cover private files, transaction records, the Hermes gate and progress
 * reports.
 */
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "support/TunnelProbeDoubles.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Installer = TunnelAgentInstaller;

// A launchctl that notes its arguments in "calls", waits for "release" while "hold" exists, and exits with
// the number in "status-<verb>" (print: 113 when there is none, else 0).
constexpr const char* kFakeLaunchctl = R"sh(#!/bin/sh
dir="$(dirname "$0")"
echo "$*" >> "$dir/calls"
if [ -e "$dir/hold" ]; then
  touch "$dir/started"
  while [ ! -e "$dir/release" ]; do sleep 0.01; done
fi
if [ -e "$dir/status-$1" ]; then exit "$(cat "$dir/status-$1")"; fi
[ "$1" = print ] && exit 113
exit 0
)sh";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A file that cannot be opened reads as an empty string, so comparing with "old" also proves that
// the file is still there.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the nine permission bits and drops the rest, so 0600U can be compared directly. A symbolic
// link gives the mode of its target.
unsigned modeOf(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777U; }

// Lists only names that end in ".tmp". An empty result therefore rules out a leftover temporary
// file and says nothing about other entries in the folder.
std::vector<std::string> siblingsOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

// Tests build an installer with make(), pump its coroutines through await() or failureOf(), and
// then read what the fake tool noted with calls().
class TunnelInstaller : public ::testing::Test {
protected:
    // Declared first because the path of the tool is built from it. It is also destroyed last,
    // after the members that point into it.
    lumorra::testing::TemporaryHome home;
    fs::path tool = home.path() / "launchctl" / "launchctl";
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{1};
    // Unset stands for a missing variable. The installer's lookup reads this member each time it
    // is called, so a test can change it after make().
    std::optional<std::string> owns;  // LUMORRA_APP_OWNS_BRIDGES

    void SetUp() override {
        fs::create_directories(tool.parent_path());
        // The temporary stream closes at the end of this statement, so the whole script is in the
        // file before anything runs it.
        std::ofstream(tool) << kFakeLaunchctl;
        fs::permissions(tool, fs::perms(0755));
        resetJobs();
    }
    void TearDown() override {
        resetJobs();
        // Waits for the pool's outstanding work before the members it may use are destroyed.
        blocking.join();
    }
    // The jobs' state belongs to the process: leave it as a fresh process has it.
    static void resetJobs() {
        // The state is changed only under the jobs' lock, the one that is held while a gated run
        // lasts.
        const std::scoped_lock hold(DesktopBridgeJobs::lock());
        DesktopBridgeJobs::state() = {};
    }

    // The defaults give an installer without a file system override and with the fake launchctl. A
    // test passes a fault-injecting file system to make writes fail, or a path where no program
    // exists to make the start itself fail.
    std::unique_ptr<Installer> make(core::FileSystem* fileManager = nullptr, fs::path program = {}) {
        Installer::Arguments arguments;
        arguments.fileManager = fileManager;
        // The user ID 501 turns up again in the launchctl targets, as in
        // "gui/501/ai.lumorra.hermes-bridge".
        arguments.fileSystem = std::make_shared<SystemTunnelProbeFileSystem>(home.path().string(), 501);
        arguments.processRunner = std::make_shared<testing::FakeRunner>();
        arguments.layout = {home.path(), home.path() / "Library" / "Application Support", home.path() / "Runtime"};
        arguments.temporaryDirectory = home.temporaryRoot();
        Installer::Surroundings surroundings;
        surroundings.main = io.get_executor();
        surroundings.blocking = blocking.get_executor();
        // Any other variable reads as unset here, so the environment in which the tests are
        // started does not change the result.
        surroundings.environment = [this](std::string_view name) -> std::optional<std::string> {
            if (name == DesktopBridgeJobs::variable) return owns;
            return std::nullopt;
        };
        surroundings.launchControl.program = program.empty() ? tool : program;
        return std::make_unique<Installer>(std::move(arguments), std::move(surroundings));
    }

    template <class T>
    T await(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(io.get_executor(), std::move(op));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.value();
    }
    // Gives the exception the run ended with, or a null pointer when it succeeded, so the result
    // can be tested as a condition.
    std::exception_ptr failureOf(core::asio::awaitable<AgentBridgeCommandResult> op) {
        lumorra::testing::TestTask<AgentBridgeCommandResult> task(io.get_executor(), std::move(op));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.error();
    }

    // Reading uses up the record: the file is removed, so the next call returns only what ran
    // since. When the tool never ran there is no file, and the result is an empty list; removing a
    // missing file is no error.
    std::vector<std::string> calls() {
        std::ifstream in(tool.parent_path() / "calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(tool.parent_path() / "calls");
        return lines;
    }
    // The status holds for every later run of that verb until it is overwritten. After
    // answer("bootout", 3) the script finds "status-bootout" and exits 3.
    void answer(const std::string& verb, int status) { std::ofstream(tool.parent_path() / ("status-" + verb)) << status; }
};

TEST_F(TunnelInstaller, IsLoadedOnlyForAPrintThatAnsweredZero) {
    auto installer = make();
    // No status is set yet, so the script exits 113 for print and the job counts as not loaded.
    EXPECT_FALSE(await(installer->isLoaded("ai.lumorra.hermes-bridge")));
    EXPECT_EQ(calls(), std::vector<std::string>{"print gui/501/ai.lumorra.hermes-bridge"});
    answer("print", 0);
    EXPECT_TRUE(await(installer->isLoaded("ai.lumorra.hermes-bridge")));

    // A tool that cannot be started also means "not loaded": the query answers false and lets no
    // exception out.
    auto unstartable = make(nullptr, home.path() / "no-such-launchctl");
    EXPECT_FALSE(await(unstartable->isLoaded("ai.lumorra.hermes-bridge")));
}

// Each case parks the tool in the middle of its run and tries the jobs' lock from outside. Whether
// the lock is taken at that moment tells the gated entry from the direct one, which the tool's
// arguments alone could not show.
TEST_F(TunnelInstaller, OnlyJobStartsOfAppOwnedJobsGoThroughTheGatedEntry) {
    enum class Jobs { notOwned, beforeMigration, migrated, closing };
    const std::vector<std::string> bootstrap{"bootstrap", "gui/501", "/x.plist"};
    const std::vector<std::string> kickstart{"kickstart", "-k", "gui/501/x"};
    const std::vector<std::string> print{"print", "gui/501/x"};
    const std::vector<std::string> bootout{"bootout", "gui/501/x"};
    // "gated": the tool ran while the jobs' lock was held, as only the gated entry does.
    const std::tuple<Jobs, std::vector<std::string>, std::string> cases[] = {
        {Jobs::notOwned, bootstrap, "direct bootstrap gui/501 /x.plist"},
        {Jobs::notOwned, kickstart, "direct kickstart -k gui/501/x"},
        {Jobs::beforeMigration, bootstrap, "refused"},
        {Jobs::beforeMigration, kickstart, "refused"},
        {Jobs::beforeMigration, print, "direct print gui/501/x"},
        {Jobs::beforeMigration, bootout, "direct bootout gui/501/x, print gui/501/x"},
        {Jobs::migrated, bootstrap, "gated bootstrap gui/501 /x.plist"},
        {Jobs::migrated, kickstart, "gated kickstart -k gui/501/x"},
        {Jobs::migrated, print, "direct print gui/501/x"},
        {Jobs::migrated, bootout, "direct bootout gui/501/x, print gui/501/x"},
        {Jobs::closing, bootstrap, "refused"},
        {Jobs::closing, kickstart, "refused"},
        {Jobs::closing, bootout, "direct bootout gui/501/x, print gui/501/x"},
    };
    auto installer = make();
    for (const auto& [jobs, arguments, expected] : cases) {
        SCOPED_TRACE(expected);
        // A bootout is over once print no longer finds the job.
        answer("print", arguments.front() == "print" ? 0 : 113);
        owns = jobs == Jobs::notOwned ? std::nullopt : std::optional<std::string>("1");
        {
            // The guard ends with this block. It has to be gone before the run starts, since the
            // gated entry takes the same lock.
            const std::scoped_lock hold(DesktopBridgeJobs::lock());
            DesktopBridgeJobs::state() = {};
            DesktopBridgeJobs::state().migrated = jobs == Jobs::migrated || jobs == Jobs::closing;
            DesktopBridgeJobs::state().closing = jobs == Jobs::closing;
        }
        const fs::path dir = tool.parent_path();
        // Must exist before the run starts, or the script would pass the check and finish before
        // the lock could be tried.
        std::ofstream(dir / "hold") << "";
        lumorra::testing::TestTask<AgentBridgeCommandResult> task(io.get_executor(), installer->launchctl(arguments));
        // A refused start never creates "started" and ends the wait by being done. A run that
        // reached the tool ends it by the marker while the tool is still waiting.
        lumorra::testing::runUntil(io, [&] { return task.done() || fs::exists(dir / "started"); });
        std::string route = "direct";
        if (!task.done()) {
            // The tool is parked here, so a failed attempt means that the lock is held for the
            // length of the run. A successful attempt gives the lock back at once.
            if (DesktopBridgeJobs::lock().try_lock()) {
                DesktopBridgeJobs::lock().unlock();
            } else {
                route = "gated";
            }
        }
        // The file stays until the case is over, so the print that follows a bootout finds it and
        // does not wait.
        std::ofstream(dir / "release") << "";
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        // A "release" left behind would let the next case's tool run through before its route
        // could be seen. Removing a marker that was never made, as in the refused cases, is no
        // error.
        for (const char* name : {"hold", "started", "release"}) fs::remove(dir / name);
        if (expected == "refused") {
            ASSERT_TRUE(task.error());
            try {
                std::rethrow_exception(task.error());
            } catch (const AgentBridgeServiceError& refusal) {
                EXPECT_EQ(refusal.which(), AgentBridgeServiceError::Case::lifecycleNotOwned);
            }
            // A refusal has to come before the tool is started, not after a start that is then
            // reported as failed.
            EXPECT_EQ(calls(), std::vector<std::string>{});
        } else {
            EXPECT_FALSE(task.error());
            std::string ran = route;
            // The first call follows the route after a space and later ones after a comma.
            // "direct" becomes "direct bootout gui/501/x" and then "direct bootout gui/501/x,
            // print gui/501/x".
            for (const std::string& call : calls()) ran += (ran == route ? " " : ", ") + call;
            EXPECT_EQ(ran, expected);
        }
    }
}

TEST_F(TunnelInstaller, TheToolsExitStatusIsTheResultAndAFailedStartPassesOn) {
    answer("bootout", 3);
    // A non-zero exit is returned as a value and not thrown. The unnamed installer lives until the
    // end of this statement, which is after the run has finished.
    EXPECT_EQ(await(make()->launchctl({"bootout", "gui/501/x"})).status, 3);
    // With no program at the path there is no exit status to return, so the failure to start comes
    // out as an exception.
    EXPECT_TRUE(failureOf(make(nullptr, home.path() / "missing")->launchctl({"bootout", "gui/501/x"})));
}

TEST_F(TunnelInstaller, ANewPrivateFileNeverReplacesOne) {
    auto installer = make();
    const fs::path path = home.path() / "config.json";
    std::ofstream(path) << "old";
    try {
        installer->writeNewPrivateFile(bytes("new"), path);
        ADD_FAILURE() << "an existing file was written";
    } catch (const core::PosixError& error) {
        // Checks that the create itself refuses an existing name, with the system's own error and
        // the bare file name in the message.
        EXPECT_EQ(error.name(), "EEXIST");
        EXPECT_NE(std::string(error.what()).find("create failed for config.json"), std::string::npos) << error.what();
    }
    EXPECT_EQ(contents(path), "old");
}

TEST_F(TunnelInstaller, AFailedWriteRemovesTheNewFile) {
    lumorra::testing::FaultInjectingFileSystem files;
    // The first write fails as on a full disk. By then the file has been created, so the installer
    // has something to remove.
    files.inject({core::FileOperation::write, 1, lumorra::testing::Fault::fail}, ENOSPC);
    auto installer = make(&files);
    const fs::path path = home.path() / "new.json";
    try {
        installer->writeNewPrivateFile(bytes("data"), path);
        ADD_FAILURE() << "the write did not fail";
    } catch (const core::PosixError& error) {
        EXPECT_EQ(error.name(), "ENOSPC");
        EXPECT_NE(std::string(error.what()).find("write failed for new.json"), std::string::npos) << error.what();
    }
    // Looks at the name itself without following a link, so even a dangling link left there would
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(TunnelInstaller, PrivateDataReplacesTheFileOwnerOnlyInOneStep) {
    auto installer = make();
    const fs::path folder = home.path() / "a" / "b";
    // Neither "a" nor "b" exists yet. The write has to make both, and each one has to end up open
    // to its owner alone.
    installer->writePrivateData(bytes("first"), folder / "hermes-bridge.json");
    installer->writePrivateData(bytes("second"), folder / "hermes-bridge.json");
    EXPECT_EQ(contents(folder / "hermes-bridge.json"), "second");
    EXPECT_EQ(modeOf(folder / "hermes-bridge.json"), 0600U);
    EXPECT_EQ(modeOf(folder), 0700U);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700U);
    EXPECT_EQ(siblingsOf(folder), std::vector<std::string>{});
}

TEST_F(TunnelInstaller, AFailedReplacementKeepsTheOldFileAndLeavesNoSibling) {
    // The text tells how far the replacement got. Up to the flush the message names the temporary
    // sibling, which starts with ".hermes-bridge.json-"; only the rename names the final file.
    const std::tuple<core::FileOperation, std::string> faults[] = {
        {core::FileOperation::renameAt, "rename failed for hermes-bridge.json"},
        {core::FileOperation::write, "write failed for .hermes-bridge.json-"},
        {core::FileOperation::fsync, "write failed for .hermes-bridge.json-"},
        {core::FileOperation::openAt, "create failed for .hermes-bridge.json-"},
        {core::FileOperation::open, "create failed for .hermes-bridge.json-"},  // the folder
    };
    const fs::path path = home.path() / ".lumorra" / "hermes-bridge.json";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "old";
    for (const auto& [operation, text] : faults) {
        SCOPED_TRACE(text);
        // Declared before the installer that points to it, so it is destroyed after it. A new one
        // for each row starts the count of operations again.
        lumorra::testing::FaultInjectingFileSystem files;
        files.inject({operation, 1, lumorra::testing::Fault::fail}, EACCES);
        auto installer = make(&files);
        try {
            installer->writePrivateData(bytes("new"), path);
            ADD_FAILURE() << "the replacement did not fail";
        } catch (const core::PosixError& error) {
            EXPECT_EQ(error.name(), "EACCES");
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
        }
        // The new bytes go to a sibling first, so whichever step fails, the final name still leads
        // to the old content.
        EXPECT_EQ(contents(path), "old");
        EXPECT_EQ(siblingsOf(path.parent_path()), std::vector<std::string>{});
    }
}

TEST_F(TunnelInstaller, AnExistingEntryIsNoPrivateFolderToMake) {
    auto installer = make();
    fs::create_directories(home.path() / "open");
    fs::permissions(home.path() / "open", fs::perms(0755));
    std::ofstream(home.path() / "file") << "x";
    // An entry that already exists is left as it is: the folder keeps mode 0755, and a regular
    // file of that name is neither replaced nor reported.
    installer->createPrivateDirectory(home.path() / "open");
    installer->createPrivateDirectory(home.path() / "file");
    EXPECT_EQ(modeOf(home.path() / "open"), 0755U);
    EXPECT_TRUE(fs::is_regular_file(home.path() / "file"));
}

TEST_F(TunnelInstaller, OnlyAMissingPrivateFileIsAbsent) {
    auto installer = make();
    // Eleven bytes against the limit of ten used below, so this file is just one byte too large.
    std::ofstream(home.path() / "big") << std::string(11, 'x');
    std::ofstream(home.path() / "small") << "ok";
    fs::create_symlink(home.path() / "small", home.path() / "link");
    fs::create_directories(home.path() / "folder");
    // Only a missing file gives no value. The entries below exist, and each must throw with its
    // kind, so that an unusable file is not taken for an absent one.
    EXPECT_EQ(installer->readOptionalPrivateFile(home.path() / "missing", 10), std::nullopt);
    EXPECT_EQ(installer->readOptionalPrivateFile(home.path() / "small", 10), bytes("ok"));
    const std::tuple<const char*, TunnelProbeFileErrorKind> refused[] = {
        {"big", TunnelProbeFileErrorKind::tooLarge},
        {"link", TunnelProbeFileErrorKind::notRegularFile},
        {"folder", TunnelProbeFileErrorKind::notRegularFile},
    };
    for (const auto& [name, kind] : refused) {
        SCOPED_TRACE(name);
        try {
            installer->readOptionalPrivateFile(home.path() / name, 10);
            ADD_FAILURE() << "read";
        } catch (const TunnelProbeFileError& error) {
            EXPECT_EQ(error.kind(), kind);
        }
    }
}

TEST_F(TunnelInstaller, ARecordChangesOnlyForItsOwnGeneration) {
    auto installer = make();
    installer->storeVarnicleTransaction({1, true, false, false, "/a"});
    // The newer record replaces the older one. The next two calls still name generation 1 and must
    // change nothing, as when a late step of an earlier install reports in.
    installer->storeVarnicleTransaction({2, false, false, false, "/b"});
    installer->setRemoveIncompletePlugin(1, true);
    installer->markProvisioningStarted(1);
    EXPECT_EQ(installer->varnicleTransaction(), (Installer::VarnicleTransaction{2, false, false, false, "/b"}));
    installer->setRemoveIncompletePlugin(2, true);
    installer->markProvisioningStarted(2);
    EXPECT_EQ(installer->varnicleTransaction(), (Installer::VarnicleTransaction{2, false, true, true, "/b"}));

    // With no record stored, the mark neither creates one nor raises the gate.
    installer->markHermesReloaded(3);
    EXPECT_EQ(installer->hermesTransaction(), std::nullopt);
    EXPECT_FALSE(installer->hermesGate().busy());
    Installer::HermesTransaction hermes;
    hermes.generation = 3;
    hermes.previousConfig = bytes("{}");
    // Storing the record also raises the gate, which then reads as busy with no run object alive.
    installer->storeHermesTransaction(hermes);
    EXPECT_TRUE(installer->hermesGate().busy());
    // Generation 4 does not match the stored 3, so the mark is dropped; the call with 3 then takes
    // effect and leaves the saved configuration as it was.
    installer->markHermesReloaded(4);
    EXPECT_FALSE(installer->hermesTransaction()->reloaded);
    installer->markHermesReloaded(3);
    EXPECT_TRUE(installer->hermesTransaction()->reloaded);
    EXPECT_EQ(installer->hermesTransaction()->previousConfig, bytes("{}"));
}

TEST_F(TunnelInstaller, TheHermesJobIsBuiltOverTheInstallersGate) {
    auto installer = make();
    const HermesBridgeLaunchAgent::Record& job = installer->hermesJob().record();
    EXPECT_EQ(installer->userID(), 501U);
    EXPECT_EQ(job.uid, 501U);
    EXPECT_EQ(job.homeDirectory, home.path());
    EXPECT_EQ(job.hermesRoot, home.path() / "Library/Application Support/Lumorra/HermesBridge");
    EXPECT_EQ(job.execAgentExecutable, std::nullopt);
    // Compares addresses and not states: the job and the installer must share one gate object, or
    // a run raised on one would not be seen by the other.
    EXPECT_EQ(job.transactionGate.get(), &installer->hermesGate());
    EXPECT_TRUE(job.secrets && job.launchctlPrint);
}

TEST_F(TunnelInstaller, HermesRunsInParallelNeverTakeTheGateBelowZero) {
    auto installer = make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&installer] {
            for (int i = 0; i < 500; ++i) {
                // The run raises the gate for as long as the object lives, here until the end of
                // the loop body.
                const Installer::HermesRun run = installer->hermesRun();
            }
        });
        // Lowering without a raise must not leave a debt that hides the next run.
        threads.emplace_back([&installer] {
            for (int i = 0; i < 500; ++i) installer->hermesGate().end();
        });
    }
    // The gate is judged only when no thread is left. Until then 2000 runs and 2000 extra end()
    // calls have been mixed in no fixed order.
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(installer->hermesGate().busy());
    {
        // If the extra end() calls had taken the count below zero, this single run would only
        // bring it back towards zero and the gate would not read as busy.
        const Installer::HermesRun run = installer->hermesRun();
        EXPECT_TRUE(installer->hermesGate().busy());
    }
    EXPECT_FALSE(installer->hermesGate().busy());
}

TEST_F(TunnelInstaller, ProgressIsCalledOnTheMainContext) {
    auto installer = make();
    std::vector<TunnelAgentTransactionStep> steps;
    std::thread::id caller;
    // Notes the thread that makes the call. The locals are captured by reference and outlive the
    // task, which is done before the test returns.
    Installer::Progress progress = [&](TunnelAgentTransactionStep step) {
        steps.push_back(step);
        caller = std::this_thread::get_id();
    };
    // Reported from a task on the blocking pool.
    auto fromPool = [&installer, progress]() {
        return installer->report(progress, TunnelAgentTransactionStep::writingService);
    };
    // The strand runs on the pool, so a report that called the callback directly would note the
    // pool's thread.
    lumorra::testing::TestTask<void> task(
        io.get_executor(), core::call(boost::asio::make_strand(blocking.get_executor()), std::move(fromPool)));
    lumorra::testing::runUntil(io, [&] { return task.done(); });
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(steps, std::vector<TunnelAgentTransactionStep>{TunnelAgentTransactionStep::writingService});
    // The main context is pumped by this test, so its thread is the one the callback must have
    // seen.
    EXPECT_EQ(caller, std::this_thread::get_id());
}

}  // namespace
}  // namespace lumorra::mackit
