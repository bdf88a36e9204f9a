/*
 * Runs the gateway side of the installer: preparing the CLI, checking the plugin tarballs,
 * installing, rolling back and committing. One fixture uses real files in a temporary home with a
 * scripted process runner, and the other uses doubles for both files and processes. An install
 * sends its commands to the runner in order and keeps a record, by generation, of what it has
 * begun. Rollback turns that record into undo commands, and commit drops it. The tests compare
 * command lines, time limits and the record, and check that nothing stays in the temporary folder.
 */
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "support/DurabilityTrace.h"
#include "support/TunnelProbeDoubles.h"

#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/tunnel/SystemTunnelProcessRunner.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Failure = TunnelAgentInstallFailure;
using Case = TunnelAgentInstallFailure::Case;
using Step = TunnelAgentTransactionStep;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the text up to the first line break, or all of it when there is none. The result is a
// view, so the text it came from has to outlive it.
std::string_view trimmedLine(std::string_view text) { return text.substr(0, text.find('\n')); }

// Answers CLI runs by their leading arguments ("dorvane provision" answers "dorvane provision --file x"),
// the longest match first; a run without an answer exits 0 with no output. `during` sees the arguments
// while the run lasts; `hang` waits until the run is cancelled; `throws` is a run that cannot start.
class ScriptedCLI final : public TunnelProcessRunning {
public:
    // The tests fill this by position, as in {0, "", nullptr, true} for a run that hangs. Changing
    // the order of the fields would change what those answers mean.
    struct Answer {
        std::int32_t status = 0;
        std::string standardOutput;
        std::function<void(const std::vector<std::string>&)> during;
        bool hang = false;
        bool throws = false;
    };
    std::map<std::string, Answer> answers;
    // Noted before the answer is looked up, so a run that hangs or cannot start is listed too. It
    // is mutable because the runner interface declares run() as const.
    mutable std::vector<std::string> commands;
    // Runs parallel to the commands: the entry at an index is the time limit in seconds of the
    // command at the same index.
    mutable std::vector<double> limits;

    core::asio::awaitable<TunnelProcessOutput> run(std::string path, std::vector<std::string> arguments,
                                                   double timeoutSeconds) const override {
        std::string joined;
        for (const std::string& argument : arguments) joined += (joined.empty() ? "" : " ") + argument;
        commands.push_back(path + " " + joined);
        limits.push_back(timeoutSeconds);
        const Answer* chosen = nullptr;
        std::size_t length = 0;
        for (const auto& [key, answer] : answers) {
            // The key must match whole words, so "plugins install" does not answer "plugins
            // installer". With both "plugins" and "plugins list" set, "plugins list" is answered
            // by the longer key, whichever of them the loop meets first.
            if ((joined == key || joined.starts_with(key + " ")) && key.size() >= length) {
                chosen = &answer;
                length = key.size();
            }
        }
        if (chosen == nullptr) co_return TunnelProcessOutput{};
        // Called before the throw and the wait, so it sees the state of the installer and its
        // files while the run is open.
        if (chosen->during) chosen->during(arguments);
        if (chosen->throws) throw std::runtime_error("cannot start");
        if (chosen->hang) {
            // The hour is only an upper bound. A cancel makes the wait throw out of the coroutine,
            // so a cancelled run gives no output at all.
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        co_return TunnelProcessOutput{chosen->status, chosen->standardOutput, {}, false, false};
    }
};

ScriptedCLI::Answer exits(std::int32_t status, std::string standardOutput = {}) {
    ScriptedCLI::Answer answer;
    answer.status = status;
    answer.standardOutput = std::move(standardOutput);
    return answer;
}

// The default address has both a port and a path, so a test can see which parts of it reach the
// provisioning file.
TunnelProvision provision(std::string wsUrl = "wss://relay.example:8443/ws/abc") {
    TunnelProvision value;
    value.id = "t1";
    value.mode = "relay";
    value.subdomain = "my-agent";
    value.token = "plugin-secret";
    value.relayToken = "relay-secret";
    value.wsUrl = std::move(wsUrl);
    return value;
}

// Gives each test a home with a CLI, both plugin tarballs and an installer over the scripted
// runner. There is no varnicle.json at first, so an install begins with the setup command unless
// the test writes one.
class GatewayInstall : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path plugins = home.path() / "Runtime" / "varnicle-plugin";
    fs::path cli = home.path() / ".varnicle" / "bin" / "varnicle";
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{1};
    // Shared with the installer, so answers set after SetUp still apply to its next run.
    std::shared_ptr<ScriptedCLI> runner = std::make_shared<ScriptedCLI>();
    std::vector<std::uint8_t> script{'#', '!'};
    std::vector<std::string> ranScripts;
    std::int32_t scriptStatus = 0;
    std::exception_ptr downloadFailure;
    std::unique_ptr<TunnelAgentInstaller> installer;
    std::vector<Step> steps;

    void SetUp() override {
        fs::create_directories(plugins);
        tarball("dorvane-api1.tgz", "tgz");
        tarball("dorvane-2026.7.tgz", "tgz");
        fs::create_directories(cli.parent_path());
        // The scripted runner never executes this file, so it needs no execute permission. It only
        // has to be there for the installer to find.
        std::ofstream(cli) << "#!/bin/sh\n";
        installer = makeInstaller(runner);
    }
    // Called again by tests that need another runner or file system. They assign the result to the
    // fixture's installer, which drops the one made in SetUp.
    std::unique_ptr<TunnelAgentInstaller> makeInstaller(std::shared_ptr<const TunnelProcessRunning> processRunner,
                                                        core::FileSystem* fileManager = nullptr) {
        TunnelAgentInstaller::Arguments arguments;
        arguments.fileManager = fileManager;
        arguments.fileSystem = std::make_shared<SystemTunnelProbeFileSystem>(home.path().string(), 501);
        arguments.processRunner = std::move(processRunner);
        arguments.layout = {home.path(), home.path() / "Library" / "Application Support", home.path() / "Runtime"};
        arguments.temporaryDirectory = home.temporaryRoot();
        arguments.downloadProgram = [this](const AgentProgramRecipe&) -> core::asio::awaitable<std::vector<std::uint8_t>> {
            // Looked up when the download runs and not when the installer is built, so a test can
            // set the failure or the script bytes afterwards.
            if (downloadFailure) std::rethrow_exception(downloadFailure);
            co_return script;
        };
        arguments.runProgram = [this](const fs::path& path, const AgentProgramRecipe& recipe,
                                      const AgentProgramInstaller::Environment&) -> core::asio::awaitable<std::int32_t> {
            // The folder name ends in a part that differs from run to run. Its first 17
            // characters, "lumorra-varnicle-", are fixed, so only they go into the line that tests
            // compare.
            std::string line = path.parent_path().filename().string().substr(0, 17) + "/" + path.filename().string();
            for (const std::string& argument : recipe.arguments) line += " " + argument;
            // Adds the content of the file as it is at this moment, which proves that the
            // downloaded bytes were on disk when the script was run.
            ranScripts.push_back(line + " " + contents(path));
            co_return scriptStatus;
        };
        TunnelAgentInstaller::Surroundings surroundings;
        surroundings.main = io.get_executor();
        surroundings.blocking = blocking.get_executor();
        return std::make_unique<TunnelAgentInstaller>(std::move(arguments), std::move(surroundings));
    }
    void TearDown() override {
        // The installer goes first, while the pool whose executor it was given still exists.
        installer.reset();
        blocking.join();
    }

    void tarball(const std::string& name, const std::string& bytes) { std::ofstream(plugins / name) << bytes; }

    // Returns what the operation threw, or a null pointer when it succeeded.
    std::exception_ptr run(core::asio::awaitable<void> op) {
        lumorra::testing::TestTask<void> task(io.get_executor(), std::move(op));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.error();
    }
    // The CLI version 2026.7.1 selects the tarball "dorvane-2026.7.tgz". Reported steps are
    // appended and not cleared here, so a second install in one test adds to the list.
    std::exception_ptr install(TunnelProvision value, bool installPlugin = true, std::int64_t generation = 7) {
        auto progress = [this](Step step) { steps.push_back(step); };
        return run(installer->installVarnicle(std::move(value), cli.string(), "2026.7.1", generation, installPlugin,
                                              progress));
    }
    // No value means no error. An exception of another type also gives no value but is recorded as
    // a test failure, so it cannot pass for success.
    static std::optional<Case> caseOf(const std::exception_ptr& error) {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const Failure& failure) {
            return failure.which();
        } catch (const std::exception& other) {
            ADD_FAILURE() << other.what();
        }
        return std::nullopt;
    }
    // Lists every entry without a filter, so an empty result means that nothing at all was left
    // behind.
    std::vector<std::string> leftInTemporary() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.temporaryRoot())) names.push_back(entry.path().filename());
        return names;
    }
};

TEST(GatewayPluginListing, NamesThePluginOnlyAsItsOwnWord) {
    // The name counts when a quote, a blank, an @ or a line edge bounds it. A hyphen does not end
    // it, so "dorvane-extra" and "my-dorvane" are other plugins. Text in JSON form and plain lines
    // are both accepted.
    const std::tuple<const char*, bool> cases[] = {
        {R"({"id": "dorvane", "enabled": true})", true},
        {"other 1.0\ndorvane 1.2.0\n", true},
        {"\t dorvane@1.2.0 (enabled)", true},
        {"dorvane-extra 1.0", false},
        {"\n\nmy-dorvane\n", false},
        {"", false},
    };
    for (const auto& [text, named] : cases) {
        EXPECT_EQ(TunnelAgentInstaller::pluginListIncludesDorvane(text), named) << text;
    }
}

TEST_F(GatewayInstall, TheCatalogueNeedsBothTarballsAndTakesMore) {
    const auto refusal = [&]() -> std::optional<Case> {
        try {
            installer->requirePluginCatalogPresent();
        } catch (const Failure& failure) {
            return failure.which();
        }
        return std::nullopt;
    };
    // A tarball beyond the two required ones must not upset the check.
    tarball("dorvane-2027.1.tgz", "x");
    EXPECT_EQ(refusal(), std::nullopt);
    fs::remove(plugins / "dorvane-2026.7.tgz");
    EXPECT_EQ(refusal(), Case::bundledArtifactMissing);
    // A folder that is missing altogether gives the same failure case as a missing tarball, not an
    // exception from the file system.
    fs::remove_all(plugins);
    EXPECT_EQ(refusal(), Case::bundledArtifactMissing);
}

TEST_F(GatewayInstall, TheChosenTarballMustBeANonEmptyRegularFile) {
    // The CLI version decides the tarball: 2026.7.1 takes the one named 2026.7, while the older
    // 2026.5.0 takes the one named api1.
    EXPECT_EQ(installer->locatePluginBundle("2026.7.1"), plugins / "dorvane-2026.7.tgz");
    EXPECT_EQ(installer->locatePluginBundle("2026.5.0"), plugins / "dorvane-api1.tgz");
    const auto refusal = [&](const std::optional<std::string>& version) -> std::optional<Case> {
        try {
            installer->locatePluginBundle(version);
        } catch (const Failure& failure) {
            return failure.which();
        }
        return std::nullopt;
    };
    // An unknown version and an unsupported one are told apart. 2026.6.3 lies between the two
    // versions that work above and is refused as unsupported although both tarballs are there.
    EXPECT_EQ(refusal(std::nullopt), Case::bundledArtifactMissing);
    EXPECT_EQ(refusal("2026.6.3"), Case::pluginUnsupported);
    // Overwrites the tarball with nothing, so the name is present but the size is zero.
    tarball("dorvane-2026.7.tgz", "");
    EXPECT_EQ(refusal("2026.7.1"), Case::bundledArtifactMissing);
    fs::remove(plugins / "dorvane-2026.7.tgz");
    tarball("good.tgz", "tgz");
    // The link leads to a regular file that is not empty, so the refusal can only be due to the
    // link itself.
    fs::create_symlink(plugins / "good.tgz", plugins / "dorvane-2026.7.tgz");
    EXPECT_EQ(refusal("2026.7.1"), Case::bundledArtifactMissing);
}

// Follows a whole install. Callbacks inside the scripted runs look at the record and the
// provisioning file at the moment the CLI would, since both have changed by the time the install
// returns.
TEST_F(GatewayInstall, AFreshAppManagedCLIIsSetUpProvisionedAndRestarted) {
    // The plugin is not in this list, so the install counts it as its own until it is complete.
    runner->answers["plugins list"] = exits(0, "other 1.0\n");
    // A failed restart is not the end: the installer then installs the service again and starts
    // it, which accounts for the last two commands.
    runner->answers["gateway restart"] = exits(1);
    std::string provisioningText;
    unsigned provisioningMode = 0;
    bool pluginRecordCleared = false;
    runner->answers["dorvane provision"] = {0, "ok", [&](const std::vector<std::string>& arguments) {
                                                // The arguments are "dorvane", "provision", "--file"
                                                // and the path, so index 3 is the file. It has to be
                                                // read now, as it is removed before the install
                                                // returns.
                                                provisioningText = contents(arguments[3]);
                                                provisioningMode =
                                                    static_cast<unsigned>(fs::status(arguments[3]).permissions()) & 0777U;
                                                // The plugin is complete by now. A rollback from
                                                // here on must no longer treat it as half installed,
                                                // so the flag has to be cleared before provisioning
                                                // starts.
                                                pluginRecordCleared = !installer->varnicleTransaction()->removeIncompletePlugin;
                                            }};
    bool listedAsIncomplete = false;
    runner->answers["plugins install"] = {0, "", [&](const std::vector<std::string>&) {
                                              // The flag has to be set while the plugin install is
                                              // still running; set only afterwards, it would be
                                              // missing when that run fails or is cancelled.
                                              listedAsIncomplete = installer->varnicleTransaction()->removeIncompletePlugin;
                                          }};

    EXPECT_EQ(caseOf(install(provision())), std::nullopt);

    const std::string path = cli.string();
    // Stops the test here if the count is wrong, since the next lines index into the list.
    ASSERT_EQ(runner->commands.size(), 8U);
    const std::string provisionCommand = runner->commands[3];
    // The middle of the file name differs from run to run, so the path is checked by its start and
    // its end. The command as it was seen then takes its place in the full list below.
    EXPECT_TRUE(provisionCommand.starts_with(path + " dorvane provision --file " +
                                             (home.temporaryRoot() / "lumorra-varnicle-provision-").string()))
        << provisionCommand;
    EXPECT_TRUE(provisionCommand.ends_with(".json"));
    const std::vector<std::string> expected = {
        path + " setup --baseline --mode local --gateway-bind loopback",
        path + " plugins list",
        path + " plugins install npm-pack:" + (plugins / "dorvane-2026.7.tgz").string() + " --force",
        provisionCommand,
        path + " gateway install",
        path + " gateway restart",
        path + " gateway install",
        path + " gateway start",
    };
    EXPECT_EQ(runner->commands, expected);
    // One limit for each command above, in seconds: setup 60, plugin list 15, plugin install 120,
    // provision 60, then 60 for each gateway install and 30 for the restart and the start.
    EXPECT_EQ(runner->limits, (std::vector<double>{60, 15, 120, 60, 60, 30, 60, 30}));
    // The path "/ws/abc" is dropped from the relay address, while the scheme, host and port 8443
    // stay.
    EXPECT_EQ(provisioningText, R"({"dorvaneToken":"plugin-secret","relayToken":"relay-secret",)"
                                R"("relayUrl":"wss://relay.example:8443","subdomain":"my-agent"})");
    EXPECT_EQ(provisioningMode, 0600U);
    EXPECT_TRUE(listedAsIncomplete);
    EXPECT_TRUE(pluginRecordCleared);
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
    // After success the record is still there, with provisioning marked as started. It takes a
    // commit to drop it.
    EXPECT_EQ(installer->varnicleTransaction(), (TunnelAgentInstaller::VarnicleTransaction{7, false, false, true, path}));
    EXPECT_EQ(steps, (std::vector<Step>{Step::verifyingExecutable, Step::installingPlugin, Step::writingConfiguration,
                                        Step::writingService, Step::restartingGateway}));
}

TEST_F(GatewayInstall, WithoutThePluginOrASetupOnlyTheProvisionAndRestartRun) {
    // An existing configuration makes the setup command unnecessary, and the false below leaves
    // out the plugin steps.
    std::ofstream(home.path() / ".varnicle" / "varnicle.json") << "{}";
    EXPECT_EQ(caseOf(install(provision(), false)), std::nullopt);
    ASSERT_EQ(runner->commands.size(), 2U);
    EXPECT_NE(runner->commands[0].find(" dorvane provision --file "), std::string::npos);
    // This restart exits 0, so no service install or start follows it.
    EXPECT_TRUE(runner->commands[1].ends_with(" gateway restart"));
    EXPECT_FALSE(installer->varnicleTransaction()->removeIncompletePlugin);
}

// Each of these failures comes after the install has opened its record. The record must stay,
// because the rollback works from it.
TEST_F(GatewayInstall, EveryFailureKeepsTheRecordAndLeavesNoProvisioningFile) {
    // The third row exits 0, yet a line of its output says that provisioning failed. The exit
    // status alone is therefore not enough to judge that run.
    const std::tuple<const char*, ScriptedCLI::Answer, Case> rows[] = {
        {"plugins install", exits(2), Case::pluginInstallFailed},
        {"dorvane provision", exits(3), Case::provisionCommandFailed},
        {"dorvane provision", exits(0, "x\nProvisioning failed: denied\n"), Case::provisioningRejected},
        {"gateway install", exits(1), Case::processFailed},
        {"gateway start", exits(1), Case::processFailed},
    };
    std::int64_t generation = 0;
    for (const auto& [command, answer, failure] : rows) {
        SCOPED_TRACE(std::string(command) + " " + std::to_string(answer.status));
        // The failing restart is set in every row because "gateway start" is reached only after
        // it. Assigning the whole map also removes the answer of the row before.
        runner->answers = {{"gateway restart", exits(1)}, {command, answer}};
        ++generation;
        EXPECT_EQ(caseOf(install(provision(), true, generation)), failure);
        // The generation is new in each row, so a record left over from an earlier row could not
        // pass this check.
        EXPECT_EQ(installer->varnicleTransaction()->generation, generation);
        EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
    }
}

// The rows build on each other: the removed CLI is not put back, which is why that row comes last.
TEST_F(GatewayInstall, RefusalsBeforeTheRecordChangeNothing) {
    const std::tuple<const char*, std::function<void()>, Case> rows[] = {
        {"an https relay", [] {}, Case::provisioningFileFailed},
        {"setup fails", [this] { runner->answers["setup"] = exits(1); }, Case::configWriteFailed},
        {"no CLI", [this] { fs::remove(cli); }, Case::executableNotFound},
    };
    for (const auto& [name, arrange, failure] : rows) {
        SCOPED_TRACE(name);
        arrange();
        runner->commands.clear();
        // Only the first row gets an https address. The later rows need an acceptable one to reach
        // the failure they are about.
        const std::string url = std::string(name) == "an https relay" ? "https://relay.example/ws" : "wss://r.example/ws";
        EXPECT_EQ(caseOf(install(provision(url))), failure);
        EXPECT_EQ(installer->varnicleTransaction(), std::nullopt);
        EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
        // A failed setup has run a command by its nature. The other two refusals must come before
        // any command, so a bad address is found before the CLI is touched.
        if (failure != Case::configWriteFailed) {
            EXPECT_EQ(runner->commands, std::vector<std::string>{});
        }
    }
}

TEST_F(GatewayInstall, ACancelledPluginInstallEndsAsCancelled) {
    // The fourth value is the one that makes the run wait until it is cancelled.
    runner->answers["plugins install"] = {0, "", nullptr, true};
    auto progress = [](Step) {};
    lumorra::testing::TestTask<void> task(
        io.get_executor(), installer->installVarnicle(provision(), cli.string(), "2026.7.1", 1, true, progress));
    // The third command is the plugin install, after setup and the plugin list. It is noted when
    // its run begins, so the cancel arrives while that run is open.
    lumorra::testing::runUntil(io, [&] { return runner->commands.size() == 3; });
    task.cancel();
    lumorra::testing::runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(caseOf(task.error()), Case::cancelled);
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
}

// The provisioning file reaches the disk with its name before the CLI is pointed at it, and its removal
// is flushed too, so a power loss brings back no secret the install had removed.
TEST_F(GatewayInstall, TheProvisioningFileAndItsRemovalAreFlushedWithTheirFolder) {
    // Makes the setup command unnecessary, so the install goes on to the plugin and provisioning
    // steps at once.
    std::ofstream(home.path() / ".varnicle" / "varnicle.json") << "{}";
    lumorra::testing::FaultInjectingFileSystem files;
    installer = makeInstaller(runner, &files);
    std::vector<std::string> whenProvisioned;
    runner->answers["dorvane provision"] = {0, "ok", [&](const std::vector<std::string>&) {
                                                // Taken from inside the provision run, so it shows
                                                // what had already been flushed when the CLI was
                                                // given the file.
                                                whenProvisioned = testing::durabilityTrace(files, home.path());
                                            }};
    EXPECT_EQ(caseOf(install(provision())), std::nullopt);
    const std::string file = "tmp/lumorra-varnicle-provision-*.json";
    // The file is flushed first and its folder second. Flushing the file alone makes its bytes
    // durable but not necessarily its name in the folder.
    const std::vector<std::string> written{"openAt " + file, "fsync " + file, "fsync tmp"};
    EXPECT_EQ(whenProvisioned, written);
    std::vector<std::string> all = written;
    // The trace goes on from the first part: the removal changes the folder, so the folder is
    // flushed once more after it.
    all.insert(all.end(), {"unlinkAt " + file, "fsync tmp"});
    EXPECT_EQ(testing::durabilityTrace(files, home.path()), all);
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
}

// The CLI as a program of its own, through the real process runner: a cancel while it runs ends the
// install as cancelled, not as a failed run, and the CLI does not outlive it.
TEST_F(GatewayInstall, CancellingARunningCLIEndsTheInstallAsCancelled) {
    std::ofstream(home.path() / ".varnicle" / "varnicle.json") << "{}";
    const fs::path started = home.path() / "started";
    const fs::path pid = home.path() / "pid";
    // For "plugins install" the script writes its process ID first and the marker second, so the
    // ID is complete once the marker exists. Because of exec, sleep keeps that same ID. Every
    // other command exits 0 without output, so the plugin list comes back empty.
    std::ofstream(cli) << "#!/bin/sh\n"
                          "case \"$*\" in\n"
                          "  'plugins install'*) echo $$ > '" << pid.string() << "'; : > '" << started.string()
                       << "'; exec sleep 600 ;;\n"
                          "esac\n"
                          "exit 0\n";
    // Here the file really is executed, so unlike in the other tests it needs the execute
    // permission.
    fs::permissions(cli, fs::perms::owner_all);
    installer = makeInstaller(std::make_shared<SystemTunnelProcessRunner>(16'384));
    auto progress = [](Step) {};
    lumorra::testing::TestTask<void> task(
        io.get_executor(), installer->installVarnicle(provision(), cli.string(), "2026.7.1", 3, true, progress));
    // Waits for the marker written by the script itself, so the cancel meets a live process and
    // not one that is still being started.
    lumorra::testing::runUntil(io, [&] { return fs::exists(started); });
    task.cancel();
    lumorra::testing::runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(caseOf(task.error()), Case::cancelled);
    // Ended and reaped: its pid names no such process now (or, reused, another program).
    EXPECT_EQ(contents("/proc/" + std::string(trimmedLine(contents(pid))) + "/cmdline").find("600"), std::string::npos);
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
    // The record stays for the rollback, which uninstalls the plugin the listing did not show.
    EXPECT_EQ(installer->varnicleTransaction(), (TunnelAgentInstaller::VarnicleTransaction{3, false, true, false, cli.string()}));
}

TEST_F(GatewayInstall, PrepareInstallsTheCLIOnlyWhereThereIsNone) {
    fs::remove(cli);
    // A dangling link is no CLI: the script runs in its own folder, which goes afterwards.
    fs::create_directories(home.path() / ".local" / "bin");
    // The link's target does not exist, so the name is present but leads to no program.
    fs::create_symlink(home.path() / "gone", home.path() / ".local" / "bin" / "varnicle");
    EXPECT_EQ(caseOf(run(installer->prepareVarnicle())), std::nullopt);
    const std::string prefix = (home.path() / ".varnicle").string();
    // One run is expected, made up of the fixed part of the folder name, the script, its arguments
    // and the script's two bytes.
    EXPECT_EQ(ranScripts, std::vector<std::string>{"lumorra-varnicle-/install.sh --prefix " + prefix + " --no-onboard #!"});
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});

    // A link to a regular file counts as installed.
    std::ofstream(home.path() / "real") << "#!/bin/sh\n";
    fs::remove(home.path() / ".local" / "bin" / "varnicle");
    // The target is relative to the folder of the link: two levels up from ".local/bin" is the
    // home, where "real" lies.
    fs::create_symlink("../../real", home.path() / ".local" / "bin" / "varnicle");
    ranScripts.clear();
    EXPECT_EQ(caseOf(run(installer->prepareVarnicle())), std::nullopt);
    EXPECT_EQ(ranScripts, std::vector<std::string>{});
    // Takes away the only CLI again, so the last part really runs the script and meets its exit
    // status 1.
    fs::remove(home.path() / ".local" / "bin" / "varnicle");

    scriptStatus = 1;
    EXPECT_EQ(caseOf(run(installer->prepareVarnicle())), Case::processFailed);
    // The folder of the script has to go after a failed run as well as after a good one.
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
}

TEST_F(GatewayInstall, PrepareNeverInstallsOverAConfigurationOrAFailedDownload) {
    fs::remove(cli);
    // A configuration without a CLI points to an existing setup, so prepare reports the missing
    // executable and does not install over it.
    std::ofstream(home.path() / ".varnicle" / "varnicle.json") << "{}";
    EXPECT_EQ(caseOf(run(installer->prepareVarnicle())), Case::executableNotFound);
    fs::remove(home.path() / ".varnicle" / "varnicle.json");

    downloadFailure = std::make_exception_ptr(
        AgentBridgeInstallFailure(AgentBridgeInstallFailure::Case::invalidInstallerResponse));
    const std::exception_ptr error = run(installer->prepareVarnicle());
    // The download's own error comes out unchanged. It is of another type than the installer's
    // failures, so caseOf() would record it as a test failure.
    EXPECT_EQ(lumorra::testing::errorCode(error), "AgentBridgeInstallFailure.invalidInstallerResponse");
    // Still empty after both parts: neither the existing configuration nor the failed download let
    // the script run.
    EXPECT_EQ(ranScripts, std::vector<std::string>{});
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
}

// How the CLI is started and how its runs are judged, over file and runner doubles.
class GatewayCLIRun : public ::testing::Test {
protected:
    static constexpr const char* kCLI = "/home/u/.varnicle/bin/varnicle";
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{1};
    std::shared_ptr<testing::FakeFileSystem> files = std::make_shared<testing::FakeFileSystem>();
    std::shared_ptr<testing::FakeRunner> runner = std::make_shared<testing::FakeRunner>();
    std::unique_ptr<TunnelAgentInstaller> installer;

    void SetUp() override {
        TunnelAgentInstaller::Arguments arguments;
        arguments.fileSystem = files;
        arguments.processRunner = runner;
        // These paths need not exist on the machine, since files and processes are both doubles.
        arguments.layout = {"/home/u", "/home/u/Library/Application Support", "/app/AgentBridgeRuntime"};
        arguments.temporaryDirectory = "/tmp";
        arguments.hermesSecrets = nullptr;
        TunnelAgentInstaller::Surroundings surroundings;
        surroundings.main = io.get_executor();
        surroundings.blocking = blocking.get_executor();
        installer = std::make_unique<TunnelAgentInstaller>(std::move(arguments), std::move(surroundings));
    }
    void TearDown() override {
        installer.reset();
        blocking.join();
    }

    // The outcome of one run of "<cli> --version": the started command line, or the failure's case.
    std::string versionRun() {
        lumorra::testing::TestTask<TunnelProcessOutput> task(io.get_executor(),
                                                             installer->runVarnicle(kCLI, {"--version"}, 10));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        if (!task.error()) return runner->commands.back() + " -> " + std::to_string(task.value().status);
        try {
            std::rethrow_exception(task.error());
        } catch (const Failure& failure) {
            return std::string(Failure::caseName(failure.which()));
        } catch (const std::exception& other) {
            return other.what();
        }
    }
};

TEST_F(GatewayCLIRun, AnEnvNodeScriptStartsThroughASupportedNode) {
    // The first line asks env for node. The installer is expected not to leave that choice to env
    // but to pick a node and pass the script to it.
    files->file(kCLI, "#!/usr/bin/env node\nrequire('x')\n", 0755);
    files->file("/opt/homebrew/opt/node@24/bin/node", "", 0755);
    files->file("/usr/local/bin/node", "", 0755);
    // Two nodes are present. The result must use the one that reports 22.22.3 and not the one that
    // reports 24.14.9, so the higher number does not win by itself.
    runner->answer("/opt/homebrew/opt/node@24/bin/node -p process.versions.node", "24.14.9\n");
    // The blank in front and the line break behind must not keep the version from being read.
    runner->answer("/usr/local/bin/node -p process.versions.node", " 22.22.3\n");
    runner->answer("/usr/local/bin/node /home/u/.varnicle/bin/varnicle --version", "2026.7.1");
    EXPECT_EQ(versionRun(), "/usr/local/bin/node /home/u/.varnicle/bin/varnicle --version -> 0");
    // The first command is a version query with a limit of 5 seconds of its own, apart from the 10
    // given for the CLI run.
    EXPECT_EQ(runner->limits.front(), 5);
}

TEST_F(GatewayCLIRun, HowARunIsJudged) {
    // The first line with its break takes 20 characters and the slashes 300, so the script is 320
    // characters long. It names node just as the last row does, but is started directly.
    const std::string over256 = "#!/usr/bin/env node\n" + std::string(300, '/');
    // A non-zero status is handed back as an answer. Only the complaint about the node version
    // together with a failing status becomes a failure, as the same text with status 0 shows.
    const std::tuple<const char*, std::string, TunnelProcessOutput, std::string> cases[] = {
        {"long env-node script runs directly", over256, {0, "v", ""}, "/home/u/.varnicle/bin/varnicle --version -> 0"},
        {"non-zero is an answer", "#!/bin/sh\n", {4, "", "boom"}, "/home/u/.varnicle/bin/varnicle --version -> 4"},
        {"the runtime complaint", "#!/bin/sh\n", {1, "", "Node.js v22.12+ is required"}, "incompatibleRuntime"},
        {"the complaint with exit 0", "#!/bin/sh\n", {0, "", "Node.js v22.12+ is required"},
         "/home/u/.varnicle/bin/varnicle --version -> 0"},
        {"no supported node", "#!/usr/bin/env node\n", {0, "", ""}, "incompatibleRuntime"},
    };
    for (const auto& [name, script, output, expected] : cases) {
        SCOPED_TRACE(name);
        files->file(kCLI, script, 0755);
        // Replaces all answers, so a row cannot be served by the one before it.
        runner->answers = {{std::string(kCLI) + " --version", output}};
        EXPECT_EQ(versionRun(), expected);
    }
    files->file(kCLI, "#!/bin/sh\n", 0755);
    // With no answer prepared the run must be reported as processFailed and not let the runner's
    // own error through.
    runner->answers.clear();
    EXPECT_EQ(versionRun(), "processFailed");
}

// A runner whose every run waits until it is cancelled.
class StalledRunner final : public TunnelProcessRunning {
public:
    mutable std::vector<std::string> commands;
    core::asio::awaitable<TunnelProcessOutput> run(std::string path, std::vector<std::string>, double) const override {
        // Noted before the wait begins, so a test can tell from the list that a run is open.
        commands.push_back(path);
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return TunnelProcessOutput{};
    }
};

TEST_F(GatewayCLIRun, ACancelledNodeVersionRunEndsAsCancelledNotAsAMissingRuntime) {
    files->file(kCLI, "#!/usr/bin/env node\n", 0755);
    files->file("/usr/local/bin/node", "", 0755);
    // Replaces the fixture's runner, so the version query itself never comes to an end by its own.
    const auto stalled = std::make_shared<StalledRunner>();
    TunnelAgentInstaller::Arguments arguments;
    arguments.fileSystem = files;
    arguments.processRunner = stalled;
    arguments.layout = {"/home/u", "/home/u/Library/Application Support", "/app/AgentBridgeRuntime"};
    arguments.temporaryDirectory = "/tmp";
    TunnelAgentInstaller::Surroundings surroundings;
    surroundings.main = io.get_executor();
    surroundings.blocking = blocking.get_executor();
    installer = std::make_unique<TunnelAgentInstaller>(std::move(arguments), std::move(surroundings));
    lumorra::testing::TestTask<TunnelProcessOutput> task(io.get_executor(), installer->runVarnicle(kCLI, {"--version"}, 10));
    // The first command is the query for the node version. Waiting for it makes the cancel fall
    // inside the query and not before it.
    lumorra::testing::runUntil(io, [&] { return !stalled->commands.empty(); });
    task.cancel();
    lumorra::testing::runUntil(io, [&] { return task.done(); });
    ASSERT_TRUE(task.error());
    try {
        std::rethrow_exception(task.error());
    } catch (const Failure& failure) {
        // An interrupted query says nothing about which nodes are there, so it must not be turned
        // into incompatibleRuntime.
        EXPECT_EQ(failure.which(), Case::cancelled);
    } catch (...) {
        ADD_FAILURE() << "not a TunnelAgentInstallFailure";
    }
    // Only the query was started. After the cancel neither another node nor the CLI itself may be
    // tried.
    EXPECT_EQ(stalled->commands, std::vector<std::string>{"/usr/local/bin/node"});
}

TEST(GatewayCLIRecipe, TheVendorScriptMustCarryItsMarker) {
    const AgentProgramRecipe recipe = TunnelAgentInstaller::varnicleRecipe("/home/u");
    EXPECT_EQ(recipe.shell, "/bin/bash");
    EXPECT_EQ(recipe.arguments, (std::vector<std::string>{"--prefix", "/home/u/.varnicle", "--no-onboard"}));
    // No checksum is fixed for the script, so the check below goes by its content.
    EXPECT_EQ(recipe.expectedSHA256, std::nullopt);
    const AgentProgramResponse response{200, recipe.url};
    // The two scripts have the same first line and the same response. They differ only in the line
    // that follows, so the verdict rests on the content.
    const std::string genuine = "#!/bin/bash\nexport VARNICLE_NO_ONBOARD=1\n";
    const std::string other = "#!/bin/bash\necho hi\n";
    EXPECT_NO_THROW(recipe.validate(std::span(reinterpret_cast<const std::uint8_t*>(genuine.data()), genuine.size()),
                                    response));
    EXPECT_THROW(recipe.validate(std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()), response),
                 AgentBridgeInstallFailure);
}

// The rollback after an install that stopped at each point: the commands it runs, in order.
TEST_F(GatewayInstall, RollbackUndoesWhatTheStoppedInstallDid) {
    // An enabled relay with a token, as left by an earlier setup. In the rows that use it the
    // rollback must not log out, since that would end a connection the install did not make.
    const std::string relayBefore = R"({"channels":{"dorvane":{"relay":{"enabled":true,"token":"t"}}}})";
    struct Row {
        const char* name;
        std::map<std::string, ScriptedCLI::Answer> answers;
        std::optional<std::string> configuration;  // varnicle.json before the install
        std::vector<std::string> undo;             // after the CLI path
    };
    // A plugin that was listed beforehand is not uninstalled, and one that was installed
    // completely stays. A restart is expected only where something was undone; rows without an
    // undo command run nothing at all.
    const std::vector<Row> rows{
        {"setup failed before the plugin list", {{"setup", exits(1)}}, std::nullopt, {}},
        {"plugin install failed, plugin not listed",
         {{"plugins list", exits(0, "other 1.0\n")}, {"plugins install", exits(1)}},
         "{}",
         {"plugins uninstall dorvane", "gateway restart"}},
        {"plugin install failed, plugin listed",
         {{"plugins list", exits(0, "dorvane 1.0\n")}, {"plugins install", exits(1)}},
         "{}",
         {}},
        {"plugin installed, provision failed without a relay before",
         {{"plugins list", exits(0, "other 1.0\n")}, {"dorvane provision", exits(3)}},
         "{}",
         {"dorvane logout", "gateway restart"}},
        {"provision failed with a relay configured before",
         {{"plugins list", exits(0, "other 1.0\n")}, {"dorvane provision", exits(3)}},
         relayBefore,
         {}},
        {"the gateway failed to start with a relay configured before",
         {{"gateway restart", exits(1)}, {"gateway start", exits(1)}},
         relayBefore,
         {}},
    };
    std::int64_t generation = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the configuration of the row before, so a row without one really starts at the
        // setup command.
        fs::remove(home.path() / ".varnicle" / "varnicle.json");
        if (row.configuration) std::ofstream(home.path() / ".varnicle" / "varnicle.json") << *row.configuration;
        runner->answers = row.answers;
        ++generation;
        // The install has to fail in every row, or the rollback below would be tested on a
        // finished install.
        ASSERT_TRUE(caseOf(install(provision(), true, generation)).has_value());
        // Forgets the commands of the install, so that only those of the rollback are compared.
        runner->commands.clear();
        runner->limits.clear();
        ASSERT_FALSE(run(installer->rollbackVarnicle(generation)));
        std::vector<std::string> expected;
        for (const std::string& command : row.undo) expected.push_back(cli.string() + " " + command);
        EXPECT_EQ(runner->commands, expected);
        // The record is dropped even in rows where nothing had to be undone.
        EXPECT_EQ(installer->varnicleTransaction(), std::nullopt);
        // A second rollback of the same generation does nothing.
        runner->commands.clear();
        ASSERT_FALSE(run(installer->rollbackVarnicle(generation)));
        EXPECT_EQ(runner->commands, std::vector<std::string>{});
    }
}

TEST_F(GatewayInstall, RollbackTriesEveryCommandWhateverTheCLIDoes) {
    const std::tuple<const char*, ScriptedCLI::Answer> rows[] = {
        {"exits 1", exits(1)},
        {"cannot start", [] {
             ScriptedCLI::Answer answer;
             // Stands for a CLI that cannot be started, which reaches the installer as an
             // exception and not as an exit status.
             answer.throws = true;
             return answer;
         }()},
    };
    for (const auto& [name, answer] : rows) {
        SCOPED_TRACE(name);
        // The one-word keys answer every subcommand, so "plugins" also serves "plugins uninstall
        // dorvane" and each undo command meets the same trouble.
        runner->answers = {{"plugins", answer}, {"dorvane", answer}, {"gateway", answer}};
        runner->commands.clear();
        runner->limits.clear();
        // The record is written by hand with both undo flags set. Its CLI path does not exist,
        // which must not stop the rollback from trying.
        installer->storeVarnicleTransaction({5, false, true, true, "/gone/varnicle"});
        // The rollback ends without an error although none of its commands succeeded, and a failed
        // command does not keep the next from running.
        EXPECT_FALSE(run(installer->rollbackVarnicle(5)));
        EXPECT_EQ(runner->commands, (std::vector<std::string>{"/gone/varnicle plugins uninstall dorvane",
                                                              "/gone/varnicle dorvane logout",
                                                              "/gone/varnicle gateway restart"}));
        // The uninstall may take 60 seconds, the logout and the restart 30 each.
        EXPECT_EQ(runner->limits, (std::vector<double>{60, 30, 30}));
    }
}

TEST_F(GatewayInstall, OnlyTheRecordedGenerationRollsBackAndCommitForgetsAnyGeneration) {
    runner->answers = {{"plugins list", exits(0, "other 1.0\n")}, {"plugins install", exits(1)}};
    std::ofstream(home.path() / ".varnicle" / "varnicle.json") << "{}";
    // Fails during the plugin install, which leaves an open record of generation 4 with the plugin
    // marked for removal.
    ASSERT_TRUE(caseOf(install(provision(), true, 4)).has_value());
    const auto record = installer->varnicleTransaction();
    runner->commands.clear();
    // Generation 3 is not the recorded one, so the call runs nothing and leaves the record exactly
    // as it was.
    ASSERT_FALSE(run(installer->rollbackVarnicle(3)));
    EXPECT_EQ(runner->commands, std::vector<std::string>{});
    EXPECT_EQ(installer->varnicleTransaction(), record);
    ASSERT_FALSE(run(installer->rollbackVarnicle(4)));
    // The two commands are the uninstall of the plugin and the restart of the gateway.
    // Provisioning was never begun, so there is no logout.
    EXPECT_EQ(runner->commands.size(), 2U);

    // Commit, with nothing open or with any generation open, leaves no record and runs nothing.
    installer->commit(TunnelAgentMode::varnicle);
    EXPECT_EQ(installer->varnicleTransaction(), std::nullopt);
    installer->storeVarnicleTransaction({9, false, true, true, cli.string()});
    // A commit concerns only its own mode: the one for Hermes leaves this record open.
    installer->commit(TunnelAgentMode::hermes);
    EXPECT_TRUE(installer->varnicleTransaction().has_value());
    installer->commit(TunnelAgentMode::varnicle);
    EXPECT_EQ(installer->varnicleTransaction(), std::nullopt);
    runner->commands.clear();
    // The commit has dropped the record, so a late rollback of generation 9 finds nothing and
    // cannot undo an accepted install.
    ASSERT_FALSE(run(installer->rollbackVarnicle(9)));
    EXPECT_EQ(runner->commands, std::vector<std::string>{});
}

}  // namespace
}  // namespace lumorra::mackit
