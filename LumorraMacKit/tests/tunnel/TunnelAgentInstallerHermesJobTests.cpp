/*
 * Runs Hermes installs, and one rollback, through the installer's own job and a launchctl program
 * against a job supervisor that each test starts over a temporary home. The fixture prepares the
 * runtime and a shell script that plays the app; a test drives the installer's coroutine on `io`,
 * then reads the supervisor's print, the configuration file and the secret store. The jobs'
 * processes run on their own time, so what they write is polled with eventually() instead of being
 * read once.
 */
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "support/HermesJobSupervisor.h"
#include "support/TunnelProbeDoubles.h"

#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

// The Hermes install through the installer's own job, its default launchctl and the job supervisor: what
// the job's files say in each form and what the supervisor then runs.
namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Installer = TunnelAgentInstaller;
using Failure = TunnelAgentInstallFailure;
using testing::contents;
using testing::writeFile;

// The relay token carries a leading space and a trailing newline, so finding exactly "token" in
// the configuration shows that the installer trims it.
TunnelProvision provision() {
    return TunnelProvision{"t1", "hermes", "pine", "tok", " token\n", "wss://relay.example", false, true};
}

// Members are built in declaration order and destroyed in reverse, so `home` comes first: the
// paths, the secret store and the supervisor all start from it. The store is shared by the
// installers of a test, which lets a second install find what the first one saved.
class TunnelHermesJobUnderSupervisor : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path runtime = home.path() / "Runtime";
    fs::path root = home.path() / "Library" / "Application Support" / "Lumorra" / "HermesBridge";
    fs::path configuration = home.path() / ".lumorra" / "hermes-bridge.json";
    fs::path plist = home.path() / "Library" / "LaunchAgents" / "ai.lumorra.hermes-bridge.plist";
    fs::path app = home.path() / "Applications" / "Lumorra.app" / "Contents" / "MacOS" / "Lumorra";
    fs::path appRan = home.path() / "app-ran";
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{2};
    std::shared_ptr<HermesBridgeSecrets> secrets = std::make_shared<HermesBridgeSecrets>(home.path());
    testing::HermesJobSupervisor jobs{home.path()};
    std::string target = jobs.target();

    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so a supervisor that did not start is
        // reported here with its own output and not as a string of failed launchctl calls.
        ASSERT_TRUE(jobs.ready().starts_with("lumorra-launchd listening at ")) << jobs.ready();
        jobs.writeRuntime(runtime);
        // The script notes each argument on a line of its own and then becomes sleep through exec,
        // so the job keeps one process that stays up while the test looks at it.
        writeFile(app, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + appRan.string() + "\nexec /bin/sleep 600\n", fs::perms(0755));
    }
    // Waits for work still on the pool while the members it may use exist.
    void TearDown() override { blocking.join(); }
    int control(const std::vector<std::string>& arguments) { return jobs.control(arguments); }

    // The installer as production builds it, over this test's home and supervisor.
    std::unique_ptr<Installer> make(std::optional<fs::path> execAgent) {
        Installer::Arguments arguments;
        arguments.hermesLaunchctlPrint = testing::HermesJobSupervisor::print;
        arguments.hermesSecrets = secrets;
        arguments.hermesExecAgentExecutable = std::move(execAgent);
        arguments.fileSystem = std::make_shared<SystemTunnelProbeFileSystem>(home.path().string(), ::getuid());
        arguments.processRunner = std::make_shared<testing::FakeRunner>();
        arguments.layout = {home.path(), home.path() / "Library" / "Application Support", runtime};
        arguments.temporaryDirectory = home.temporaryRoot();
        arguments.userID = ::getuid();
        Installer::Surroundings surroundings;
        surroundings.main = io.get_executor();
        surroundings.blocking = blocking.get_executor();
        // Answers nothing for every name, so variables set where the tests run cannot reach the
        // installer through this lookup.
        surroundings.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        surroundings.launchControl.program = LUMORRA_LAUNCHCTL_PROGRAM;
        return std::make_unique<Installer>(std::move(arguments), std::move(surroundings));
    }
    // Runs the install to its end on `io` and returns its exception, null on success, which is why
    // callers use ASSERT_FALSE for an install that should work. The runtime is installed too, and
    // no progress callback is given.
    std::exception_ptr installHermes(Installer& installer, std::int64_t generation) {
        lumorra::testing::TestTask<void> task(
            io.get_executor(), installer.installHermes(provision(), std::nullopt, generation, true, nullptr));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.error();
    }

    std::optional<std::string> running() { return jobs.running(); }
    static std::string environmentOf(const std::string& print) { return testing::HermesJobSupervisor::environmentOf(print); }
    nlohmann::json config() const { return nlohmann::json::parse(contents(configuration)); }
};

TEST_F(TunnelHermesJobUnderSupervisor, ANodeJobMovesToTheExecAgentFormByBootoutAndBootstrap) {
    // A key the earlier launcher read from the file, for the same provider.
    writeFile(configuration, R"({"providerBaseURL":"http://127.0.0.1:11434","apiKey":"file-key"})");

    auto node = make(std::nullopt);
    ASSERT_FALSE(installHermes(*node, 7));
    node->commit(TunnelAgentMode::hermes);
    EXPECT_EQ(config().value("relayToken", ""), "token");
    EXPECT_EQ(config().value("apiKey", ""), "file-key");
    // The kickstart restarts the job, so its process is read until the one running has the variable.
    std::optional<std::string> print;
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        print = running();
        return print && environmentOf(*print).find("\nHERMES_BRIDGE_CONFIG=" + configuration.string() + "\n") !=
                            std::string::npos;
    })) << print.value_or("(not loaded)");
    ASSERT_TRUE(print) << "(not loaded)";
    EXPECT_NE(print->find("\tprogram = " + (root / "current/bin/node").string() + "\n"), std::string::npos) << *print;
    const std::string started = configuration.string() + "\n" + (root / "current/hermes-bridge/dist/main.js").string() + "\n";
    EXPECT_TRUE(lumorra::testing::eventually([&] { return contents(jobs.nodeRan()) == started; })) << contents(jobs.nodeRan());

    // A second installer works over the same home, with the Node job still loaded. A kickstart
    // would only restart the definition launchd already holds, so a change of program takes a
    // bootout and a bootstrap; the record notes that as `reloaded`, for the rollback to do the
    // same.
    auto execAgent = make(app);
    ASSERT_FALSE(installHermes(*execAgent, 8));
    ASSERT_TRUE(execAgent->hermesTransaction());
    EXPECT_TRUE(execAgent->hermesTransaction()->serviceWasLoaded);
    EXPECT_TRUE(execAgent->hermesTransaction()->reloaded);
    const nlohmann::json written = config();
    EXPECT_FALSE(written.contains("relayToken") || written.contains("apiKey")) << written.dump();
    EXPECT_EQ(written.value("subdomain", ""), "pine");
    EXPECT_EQ(written.value("providerBaseURL", ""), "http://127.0.0.1:11434");
    EXPECT_EQ(written.value("relayUrl", ""), "wss://relay.example");
    // The secrets moved to the store, the file's key with them.
    EXPECT_EQ(secrets->storedValue(), (HermesBridgeSecretValue{"token", "file-key"}));
    print = running();
    ASSERT_TRUE(print) << "(not loaded)";
    EXPECT_NE(print->find("\tprogram = " + app.string() + "\n"), std::string::npos) << *print;
    EXPECT_TRUE(lumorra::testing::eventually([&] { return contents(appRan) == "--exec-agent\nhermes-bridge\n"; }))
        << contents(appRan);
    // The Node form was told its configuration path through this variable; the app's form is
    // started by its two arguments and must not carry it.
    EXPECT_EQ(environmentOf(*print).find("HERMES_BRIDGE_CONFIG="), std::string::npos);

    // Rolled back, the Node job is loaded again in place of the app.
    lumorra::testing::TestTask<void> rollback(io.get_executor(), execAgent->rollbackHermes(8));
    lumorra::testing::runUntil(io, [&] { return rollback.done(); });
    ASSERT_FALSE(rollback.error());
    print = running();
    ASSERT_TRUE(print) << "(not loaded)";
    EXPECT_NE(print->find("\tprogram = " + (root / "current/bin/node").string() + "\n"), std::string::npos) << *print;
    EXPECT_EQ(config().value("relayToken", ""), "token");
    // Ends the sleeping Node process before the fixture goes. The status does not matter here.
    control({"bootout", target});
}

// Both forms meet the same refusal: the disable lasts for both rounds because they share one
// supervisor. The failure has to carry launchctl's own exit status, and the record has to outlive
// the failed install so that a rollback can still undo the written files.
TEST_F(TunnelHermesJobUnderSupervisor, ARefusedBootstrapFailsWithTheSupervisorsStatus) {
    // The user turned the job off: the supervisor refuses to load it.
    ASSERT_EQ(control({"disable", target}), 0);
    for (const bool execAgentForm : {false, true}) {
        SCOPED_TRACE(execAgentForm ? "exec agent" : "node");
        auto installer = make(execAgentForm ? std::optional<fs::path>(app) : std::nullopt);
        const std::exception_ptr error = installHermes(*installer, 9);
        ASSERT_TRUE(error);
        // An exception_ptr shows its type only when rethrown. Another kind of exception is
        // reported with its text and the loop goes on to the next form.
        try {
            std::rethrow_exception(error);
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::launchctlFailed(119));
        } catch (const std::exception& other) {
            ADD_FAILURE() << other.what();
        }
        // The record stays for the rollback, and nothing runs.
        EXPECT_TRUE(installer->hermesTransaction().has_value());
        EXPECT_TRUE(fs::exists(plist));
        EXPECT_EQ(running(), std::nullopt);
    }
}

}  // namespace
}  // namespace lumorra::mackit
