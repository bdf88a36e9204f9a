// A fresh home's first run of the writers of kept files, one after another in the same home as the native's
// methods and the agents run them: each folder made on the way to a kept file is flushed into its parent, and
// each rename or removal of a kept file is flushed with its folder, before the writer answers.

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgent.h"
#include "LumorraMacKit/device/LumorraCLIShim.h"
#include "LumorraMacKit/device/LumorraTerminalPath.h"
#include "LumorraMacKit/identity/DevelopmentHostKeychain.h"
#include "LumorraMacKit/networkagent/MacNetworkAgentPaths.h"
#include "LumorraMacKit/runtime/FileMacRemoteHostStatusStore.h"
#include "LumorraMacKit/secrets/DevelopmentBridgeCredentialStorage.h"
#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"
#include "LumorraNetwork/identity/NetworkPeerPins.h"
#include "LumorraPlatform/auth/DevelopmentAuthLocalStorage.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::FaultInjectingFileSystem;
using Bytes = std::vector<std::uint8_t>;

// State shared by every step of the test: one home, one recording file system and one io context.
// `paths` is built from `home` in its initialiser, so `home` must stay declared before it. Members
// are destroyed in reverse order, so `home` also outlasts the others.
struct FirstRun {
    lumorra::testing::TemporaryHome home;
    platform::PlatformPaths paths = lumorra::testing::pathsIn(home);
    FaultInjectingFileSystem files;
    boost::asio::io_context io;

    // Runs an awaitable on `io` to its end; a failure is rethrown.
    void run(core::asio::awaitable<void> work) {
        std::exception_ptr failure;
        // The completion handler only stores the error. It can capture `failure` by reference
        // because `io.run()` below does not return until the coroutine has ended.
        boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error) { failure = error; });
        io.run();
        // Once `run()` has returned for lack of work the context counts as stopped, and a second
        // `run()` would return at once without doing anything. The restart comes before the
        // rethrow, so `io` stays usable even after a failed piece of work.
        io.restart();
        if (failure) std::rethrow_exception(failure);
    }

    // Builds a new agent at each call, set in the temporary home. Both launchctl hooks are lambdas
    // with fixed answers, 0 and an empty optional, so what the agent asks through them starts no
    // process. The record holds a plain pointer to `files`, so the agent must not outlive this
    // object.
    GrokBridgeLaunchAgent grok() {
        GrokBridgeLaunchAgent::Record record;
        record.homeDirectory = home.path();
        record.bundledRuntime = home.path() / "Lumorra.app/Contents/Resources/AgentBridgeRuntime";
        record.launchctl = [](const std::vector<std::string>&) { return 0; };
        record.launchctlPrint = [](const std::string&) { return std::optional<std::string>(); };
        record.uid = 501;
        record.log = std::make_shared<lumorra::testing::RecordingSystemLog>();
        record.files = &files;
        return GrokBridgeLaunchAgent(std::move(record));
    }
};

// The steps share one home and one recording, so their order is part of the test: an early step
// makes folders that later ones find in place, and the last step removes the session "s" that the
// first one stored. Moving a step can change the folder list expected at the end.
TEST(FirstRunDurability, EveryKeptFileAndEveryFolderOnItsWayIsFlushedBeforeItsWriterAnswers) {
    FirstRun run;
    const fs::path& home = run.home.path();
    const Bytes bytes{'v'};
    // `writer` names the step in failure messages. `work` captures by reference, which holds
    // because `run`, `home` and `bytes` are declared before the list of steps and outlive it.
    struct Step {
        std::string writer;
        std::function<void()> work;
    };
    const std::vector<Step> steps{
        {"keychain.set: the account session",
         [&] { platform::DevelopmentAuthLocalStorage(run.paths.applicationSupport(), run.files).store("s", bytes); }},
        {"settings.write: the preferences",
         [&] { platform::SystemUserDefaults(run.paths, "com.example.domain", run.files).setBoolean("b", true); }},
        {"autoUnlock.enroll: a keychain item",
         [&] {
             platform::SystemKeychain keychain(run.paths, run.files);
             EXPECT_EQ(keychain.add({"service", "account"}, bytes, {}), platform::KeychainStatus::success);
         }},
        {"harness.localToken: the local token",
         [&] {
             DevelopmentComputerHarnessSecretStorage(
                 DevelopmentComputerHarnessSecretStorage::defaultDirectory("ComputerHarness", run.paths), "token",
                 run.files)
                 .write("token");
         }},
        {"the remote host's identity",
         [&] {
             DevelopmentHostKeychain identity(run.paths, run.io.get_executor(), run.files);
             // `setData` gives an awaitable, so it has to be driven to its end here. Otherwise the
             // step would return before the identity was written, and its changes would be missing
             // from the step's share of the recording.
             run.run(identity.setData(host::HostKeychain::Bytes(bytes.begin(), bytes.end()), "device",
                                      host::HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly));
         }},
        {"the remote host's status",
         [&] {
             FileMacRemoteHostStatusStore(FileMacRemoteHostStatusStore::defaultDirectory(run.paths), run.files)
                 .write(protocol::RemoteHostPublishedStatus{});
         }},
        {"the network agent's pins",
         [&] { network::NetworkPeerPins(MacNetworkAgentPaths(home).peers, run.files).trust("a", "d", "k"); }},
        {"terminal.setPath: the shell profile",
         [&] {
             // Only the file system is replaced. The shell is passed as a fixed path, so the
             // choice of profile does not hang on the account that runs the test.
             LumorraTerminalPath::Files recorded;
             recorded.fs = &run.files;
             EXPECT_EQ(LumorraTerminalPath::set(true, home, "/bin/bash", recorded).state,
                       LumorraTerminalPath::Status::State::on);
         }},
        {"the command shim",
         [&] {
             EXPECT_EQ(LumorraCLIShim::install(home, "/Applications/Lumorra.app/Contents/MacOS/Lumorra",
                                               "/Applications/Lumorra.app", run.files),
                       LumorraCLIShim::Decision::write);
         }},
        {"bridge.install: grok's wrapper and job", [&] { run.grok().install(); }},
        {"bridge.disconnect: grok's credential",
         [&] {
             DevelopmentBridgeCredentialStorage credential(DevelopmentBridgeCredentialStorage::directory(home, "grok"),
                                                           run.files);
             // This write gives the removal below something to remove. Both belong to one step, so
             // the file's creation and its removal are checked together.
             credential.write(bytes);
             credential.remove();
         }},
        {"keychain.delete: the account session",
         [&] { platform::DevelopmentAuthLocalStorage(run.paths.applicationSupport(), run.files).remove("s"); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.writer);
        // The recording grows over the whole test, so its length before the work marks where this
        // step's calls begin. With 10 calls before and 14 after, `own` holds the calls at indexes
        // 10 to 13.
        const std::size_t before = run.files.effects().size();
        step.work();
        const std::vector<lumorra::testing::RecordedCall> all = run.files.effects();
        const std::vector<lumorra::testing::RecordedCall> own(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                              all.end());
        // A writer that went round `run.files` would leave `own` without changes, and the flush
        // check below would then have nothing to object to. This check rules out such an empty
        // pass.
        EXPECT_FALSE(lumorra::testing::changeTrace(own, home).empty()) << "nothing kept went through the recording";
        // Only the step's own calls are passed in, so a flush made by a later writer cannot make
        // up for one that is missing here.
        EXPECT_EQ(lumorra::testing::unflushedChanges(own), std::vector<std::string>{});
    }
    // What the first run made in the home, each folder once.
    std::vector<std::string> made;
    // This reads the whole recording, not one step's share. The prefix "mkdir " is 6 characters
    // long, so "mkdir Library/Keychains" becomes "Library/Keychains".
    for (const std::string& change : lumorra::testing::changeTrace(run.files.effects(), home))
        if (change.starts_with("mkdir ")) made.push_back(change.substr(6));
    const std::string development = "Library/Application Support/Lumorra/Development";
    // The comparison covers order and repeats: a folder made twice, or made by an earlier writer
    // than before, fails it. A parent stands before its child, as "Library" does before
    // "Library/Preferences". A new writer that needs a folder of its own must add it at the place
    // its step has in the order.
    EXPECT_EQ(made, (std::vector<std::string>{"Library", "Library/Application Support",
                                              "Library/Application Support/Lumorra", development,
                                              development + "/Auth", "Library/Preferences", "Library/Keychains",
                                              "Library/Keychains/lumorra", development + "/ComputerHarness",
                                              development + "/RemoteIdentity",
                                              "Library/Application Support/Lumorra/remote-host", ".lumorra",
                                              ".lumorra/network", ".lumorra/bin", "Library/LaunchAgents",
                                              development + "/BridgeCredentials",
                                              development + "/BridgeCredentials/grok"}));
}

}  // namespace
}  // namespace lumorra::mackit
