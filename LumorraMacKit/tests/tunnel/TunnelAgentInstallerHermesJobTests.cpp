#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "support/TunnelProbeDoubles.h"

#include "LumorraMacKit/bridges/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/bridges/HermesBridgeSecrets.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

// The Hermes install through the installer's own job, its default launchctl and the job supervisor: what
// the job's files say in each form and what the supervisor then runs.
namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Installer = TunnelAgentInstaller;
using Failure = TunnelAgentInstallFailure;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string digestOf(std::string_view text) {
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    const std::vector<std::uint8_t> sum = core::Sha256::hash(data);
    return core::hexEncode(sum);
}

void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// The job's print through the launch control program, as the job reads it in production.
std::optional<LaunchctlPrint> printJob(const std::string& label) {
    boost::asio::io_context context;
    std::optional<LaunchctlPrint> print;
    boost::asio::co_spawn(context,
                          LaunchctlPrint::run(label, std::chrono::seconds(5), core::defaultClock(),
                                              fs::path(LUMORRA_LAUNCHCTL_PROGRAM)),
                          [&](std::exception_ptr, std::optional<LaunchctlPrint> result) { print = std::move(result); });
    context.run();
    return print;
}

TunnelProvision provision() {
    return TunnelProvision{"t1", "hermes", "pine", "tok", " token\n", "wss://relay.example", false, true};
}

class TunnelHermesJobUnderSupervisor : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path runtime = home.path() / "Runtime";
    fs::path root = home.path() / "Library" / "Application Support" / "Lumorra" / "HermesBridge";
    fs::path configuration = home.path() / ".lumorra" / "hermes-bridge.json";
    fs::path plist = home.path() / "Library" / "LaunchAgents" / "ai.lumorra.hermes-bridge.plist";
    fs::path app = home.path() / "Applications" / "Lumorra.app" / "Contents" / "MacOS" / "Lumorra";
    fs::path nodeRan = home.path() / "node-ran";
    fs::path appRan = home.path() / "app-ran";
    fs::path runtimeDirectory = home.path() / "run";
    std::string domain = "gui/" + std::to_string(::getuid());
    std::string target = domain + "/ai.lumorra.hermes-bridge";
    std::shared_ptr<HermesBridgeSecrets> secrets = std::make_shared<HermesBridgeSecrets>(home.path());
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{2};
    std::optional<std::string> previousRuntime;
    std::unique_ptr<lumorra::testing::ChildProcess> supervisor;

    void SetUp() override {
        fs::create_directories(runtimeDirectory);
        fs::permissions(runtimeDirectory, fs::perms::owner_all);
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previousRuntime = value;
        ::setenv("XDG_RUNTIME_DIR", runtimeDirectory.c_str(), 1);
        supervisor = std::make_unique<lumorra::testing::ChildProcess>(LUMORRA_LAUNCHD_PROGRAM, std::vector<std::string>{},
                                                                      options());
        const std::optional<std::string> ready = supervisor->readLine();
        ASSERT_TRUE(ready && ready->starts_with("lumorra-launchd listening at ")) << ready.value_or("(none)");

        // The runtime's node and the app each note how they were started, then stay up.
        // Node takes a moment to stop, as the bridge does: launchd keeps a booted-out job listed until then.
        const std::string node = "#!/bin/sh\nprintf '%s\\n' \"$HERMES_BRIDGE_CONFIG\" \"$@\" > " + nodeRan.string() +
                                 "\ntrap 'sleep 0.5; exit 0' TERM\n/bin/sleep 600 &\nwait $!\n";
        write(runtime / "bin" / "node", node, fs::perms(0755));
        write(runtime / "hermes-bridge" / "dist" / "main.js", "M");
        write(runtime / "manifest.json", R"({"version":"1.0.0","architecture":"x86_64","files":{"bin/node":")" +
                                             digestOf(node) + R"(","hermes-bridge/dist/main.js":")" + digestOf("M") +
                                             "\"}}");
        write(app, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + appRan.string() + "\nexec /bin/sleep 600\n", fs::perms(0755));
    }
    void TearDown() override {
        if (supervisor) {
            ::kill(supervisor->pid(), SIGTERM);
            supervisor->wait();
        }
        if (previousRuntime) {
            ::setenv("XDG_RUNTIME_DIR", previousRuntime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        blocking.join();
    }
    lumorra::testing::ChildProcess::Options options() const {
        lumorra::testing::ChildProcess::Options value;
        value.home = home.path().string();
        value.environment = {{"XDG_RUNTIME_DIR", runtimeDirectory.string()}};
        return value;
    }
    int control(const std::vector<std::string>& arguments) {
        lumorra::testing::ChildProcess run(LUMORRA_LAUNCHCTL_PROGRAM, arguments, options());
        run.readOutputToEnd();
        return run.wait();
    }

    // The installer as production builds it, over this test's home and supervisor.
    std::unique_ptr<Installer> make(std::optional<fs::path> execAgent) {
        Installer::Arguments arguments;
        arguments.hermesLaunchctlPrint = printJob;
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
        surroundings.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        surroundings.launchControl.program = LUMORRA_LAUNCHCTL_PROGRAM;
        return std::make_unique<Installer>(std::move(arguments), std::move(surroundings));
    }
    std::exception_ptr installHermes(Installer& installer, std::int64_t generation) {
        lumorra::testing::TestTask<void> task(
            io.get_executor(), installer.installHermes(provision(), std::nullopt, generation, true, nullptr));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.error();
    }

    // The job's print once it runs; none when it is not loaded.
    std::optional<std::string> running() {
        std::optional<std::string> text;
        lumorra::testing::eventually([&] {
            const std::optional<LaunchctlPrint> print = printJob("ai.lumorra.hermes-bridge");
            text.reset();
            if (print && print->status == 0) text = print->output;
            return !text || text->find("\tstate = running\n") != std::string::npos;
        });
        return text;
    }
    // The running job's environment, from its process.
    static std::string environmentOf(const std::string& print) {
        const std::size_t at = print.find("\tpid = ");
        if (at == std::string::npos) return "";
        const std::string pid = print.substr(at + 7, print.find('\n', at) - at - 7);
        std::string text = "\n" + contents(fs::path("/proc") / pid / "environ");
        for (char& c : text) {
            if (c == '\0') c = '\n';
        }
        return text;
    }
    nlohmann::json config() const { return nlohmann::json::parse(contents(configuration)); }
};

TEST_F(TunnelHermesJobUnderSupervisor, ANodeJobMovesToTheExecAgentFormByBootoutAndBootstrap) {
    // A key the earlier launcher read from the file, for the same provider.
    write(configuration, R"({"providerBaseURL":"http://127.0.0.1:11434","apiKey":"file-key"})");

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
    EXPECT_TRUE(lumorra::testing::eventually([&] { return contents(nodeRan) == started; })) << contents(nodeRan);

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
    EXPECT_EQ(environmentOf(*print).find("HERMES_BRIDGE_CONFIG="), std::string::npos);

    // Rolled back, the Node job is loaded again in place of the app.
    lumorra::testing::TestTask<void> rollback(io.get_executor(), execAgent->rollbackHermes(8));
    lumorra::testing::runUntil(io, [&] { return rollback.done(); });
    ASSERT_FALSE(rollback.error());
    print = running();
    ASSERT_TRUE(print) << "(not loaded)";
    EXPECT_NE(print->find("\tprogram = " + (root / "current/bin/node").string() + "\n"), std::string::npos) << *print;
    EXPECT_EQ(config().value("relayToken", ""), "token");
    control({"bootout", target});
}

TEST_F(TunnelHermesJobUnderSupervisor, ARefusedBootstrapFailsWithTheSupervisorsStatus) {
    // The user turned the job off: the supervisor refuses to load it.
    ASSERT_EQ(control({"disable", target}), 0);
    for (const bool execAgentForm : {false, true}) {
        SCOPED_TRACE(execAgentForm ? "exec agent" : "node");
        auto installer = make(execAgentForm ? std::optional<fs::path>(app) : std::nullopt);
        const std::exception_ptr error = installHermes(*installer, 9);
        ASSERT_TRUE(error);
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
