// The exec agent's hand-over through the built program: LumorraNative runs as a child with nss_wrapper giving
// this uid a home of the test's own in the password database (the agent never reads HOME), and hands over to
// a fake runtime whose node is a shell script that reports what it was given. The computer runtime runs as
// the job the installer writes, the bridges as jobs written here, under the real job supervisor; the browser
// host through the bundle's launcher. Every wait is for a process condition.
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/engines/GrokEgressProxy.h"
#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"
#include "LumorraMacKit/bridges/KimiBridgeLaunchAgent.h"
#include "LumorraMacKit/bridges/QvtBridgeLaunchAgent.h"
#include "LumorraMacKit/secrets/AppMintedSecret.h"
#include "LumorraMacKit/secrets/AppMintedSecretOwner.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/secrets/ComputerHarnessSecrets.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/RunAlone.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/auth/AccountSessionStorage.h"
#include "LumorraPlatform/auth/DevelopmentAuthLocalStorage.h"

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;

constexpr const char* kNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
constexpr const char* kAccount = "lumorra-handover";
const std::string kLabel = "ai.lumorra.computer-harness";

// Reports its arguments, its exact environment, the bytes of descriptor 3 up to their end and whether
// descriptors 4 and 200 are open. The kernel puts the script's path where argv[0] was.
constexpr const char* kFakeNode = R"(#!/bin/sh
for word in "$0" "$@"; do printf 'arg=%s\n' "$word"; done
tr '\0' '\n' < /proc/$$/environ | while IFS= read -r entry; do printf 'env=%s\n' "$entry"; done
printf 'fd3='; cat <&3; printf '\n'
for fd in 4 200; do
  if [ -e /proc/$$/fd/$fd ]; then printf 'fd%s=open\n' "$fd"; else printf 'fd%s=closed\n' "$fd"; fi
done
)";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// What the fake node reported.
struct Report {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string secrets;
    std::vector<std::string> descriptors;
};

Report parse(const std::string& output) {
    Report report;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("arg=")) {
            report.arguments.push_back(line.substr(4));
        } else if (line.starts_with("env=")) {
            const std::string entry = line.substr(4);
            const auto equals = entry.find('=');
            report.environment[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
        } else if (line.starts_with("fd3=")) {
            report.secrets = line.substr(4);
        } else if (line.starts_with("fd")) {
            report.descriptors.push_back(line);
        }
    }
    return report;
}

class ExecAgentProgramHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kNssWrapper, R_OK) != 0) {
            LUMORRA_MISSING_REAL_PART("nss_wrapper is not installed (package libnss-wrapper)");
        }
        // This uid, under another name, with the test's home: what the agent takes from the database.
        const gid_t gid = ::getgid();
        writeFile(passwd_, std::string(kAccount) + ":x:" + std::to_string(::getuid()) + ":" + std::to_string(gid) +
                               ":Hand-over:" + home().string() + ":/bin/sh\n");
        writeFile(group_, std::string(kAccount) + ":x:" + std::to_string(gid) + ":\n");
        fs::create_directories(home_.path() / "callers-tmp");

        // <apps>/Lumorra.app/Contents/MacOS/LumorraNative with <apps>/bin/lumorra-launchctl beside it: the program
        // finds its bundle, and the launch control program, by the path it runs from.
        fs::create_directories(app_ / "Contents/MacOS");
        std::error_code linked;
        fs::create_hard_link(LUMORRA_NATIVE_PROGRAM, native(), linked);
        if (linked) fs::copy_file(LUMORRA_NATIVE_PROGRAM, native());
        fs::create_directories(apps_ / "bin");
        fs::create_symlink(LUMORRA_LAUNCHCTL_PROGRAM, apps_ / "bin/lumorra-launchctl");
        writeFile(app_ / "Contents/Resources/AgentBridgeRuntime/manifest.json", manifest_);

        // The installed runtime the bundle's manifest names, active.
        writeFile(version_ / "manifest.json", manifest_);
        writeFile(node(), kFakeNode, fs::perms::owner_all);
        writeFile(version_ / "computer-harness/dist/cli.js", "");
        writeFile(version_ / "computer-harness/qvt/lib/bin.js", "");
        writeFile(version_ / "computer-harness/dist/lumorra.js", "");
        fs::create_symlink("versions/1.0.0", root() / "runtime/active");
    }

    void TearDown() override {
        if (supervisor_) {
            ::kill(supervisor_->pid(), SIGTERM);
            supervisor_->wait();
        }
    }

    // Short: the job supervisor's socket is made below it.
    fs::path home() const { return home_.path() / "db"; }
    fs::path root() const { return home() / ".lumorra/computer-harness"; }
    fs::path node() const { return version_ / "bin/node"; }
    std::string native() const { return (app_ / "Contents/MacOS/LumorraNative").string(); }

    // What a caller's shell may hold that no program handed over to may see: its own home, user and
    // folders, search paths, loader and runtime settings, proxies, an agent socket, and names the
    // agent sets itself.
    std::vector<std::string> callersOwn() const {
        return {
            "HOME=/nonexistent/elsewhere", "USER=someone-else", "LOGNAME=someone-else",
            "TMPDIR=" + (home_.path() / "callers-tmp").string(), "XDG_RUNTIME_DIR=/run/elsewhere",
            "PATH=/nonexistent/bin:/usr/bin:/bin", "SHELL=/bin/zsh", "LD_LIBRARY_PATH=/nonexistent/lib",
            "DYLD_INSERT_LIBRARIES=/nonexistent/inject.dylib", "DYLD_LIBRARY_PATH=/nonexistent/lib",
            "NODE_OPTIONS=--require=/nonexistent/hook.js", "NODE_PATH=/nonexistent/modules",
            "NODE_EXTRA_CA_CERTS=/nonexistent/ca.pem", "HTTP_PROXY=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
            "ALL_PROXY=socks5://127.0.0.1:9", "SSH_AUTH_SOCK=/nonexistent/agent.sock", "LC_CTYPE=C.UTF-8",
            "LUMORRA_SECRETS_FD=9", "LUMORRA_HARNESS_ROOT=/nonexistent/root", "SECRET_OF_THE_CALLER=1"};
    }

    // The variables under which a program of this test runs: nothing of the test's own environment.
    std::vector<std::string> baseEnvironment() const {
        std::string sanitizer = "verify_asan_link_order=0";
        if (const char* inherited = std::getenv("ASAN_OPTIONS"); inherited && *inherited)
            sanitizer = std::string(inherited) + ":" + sanitizer;
        return {"LD_PRELOAD=" + std::string(kNssWrapper), "NSS_WRAPPER_PASSWD=" + passwd_.string(),
                "NSS_WRAPPER_GROUP=" + group_.string(),
                // The address sanitizer's runtime refuses a library preloaded before it unless told not to check.
                "ASAN_OPTIONS=" + sanitizer};
    }

    // Runs `program arguments` under `env -i` with the base environment and `extra`.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extra, const std::string& program,
                                        const std::vector<std::string>& arguments) const {
        std::vector<std::string> words{"-i"};
        for (const std::string& entry : baseEnvironment()) words.push_back(entry);
        for (const std::string& entry : extra) words.push_back(entry);
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The job supervisor among them ends, with its jobs, when the test program dies.
        return std::make_unique<ChildProcess>("/usr/bin/env", words, ChildProcess::Options{.endsWithTest = true});
    }

    // The agent started by hand, with descriptors 4 and 200 open in it.
    std::unique_ptr<ChildProcess> byHand(const std::vector<std::string>& extra, const std::vector<std::string>& words) const {
        std::vector<std::string> arguments{"-c", R"(exec 4</dev/null 200</dev/null; exec "$0" "$@")", native(), "--exec-agent"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        auto child = start(extra, "/bin/bash", arguments);
        child->closeInput();
        return child;
    }

    // The job supervisor, with the database home as its home and its socket there (no runtime folder).
    void startSupervisor() {
        supervisor_ = start({"HOME=" + home().string()}, LUMORRA_LAUNCHD_PROGRAM, {});
        const std::optional<std::string> line = supervisor_->readLine();
        ASSERT_TRUE(line && line->starts_with("lumorra-launchd listening at ")) << line.value_or("(none)");
    }

    int launchctl(const std::vector<std::string>& arguments) const {
        ChildProcess child("/usr/bin/env", [&] {
            std::vector<std::string> words{"-i", "HOME=" + home().string(), LUMORRA_LAUNCHCTL_PROGRAM};
            words.insert(words.end(), arguments.begin(), arguments.end());
            return words;
        }());
        child.closeInput();
        child.readOutputToEnd();
        return child.wait();
    }

    std::string domain() const { return "gui/" + std::to_string(::getuid()); }
    fs::path jobOutput() const { return home() / ".lumorra/computer-harness.log"; }
    fs::path jobErrors() const { return home() / ".lumorra/computer-harness.err.log"; }

    // Loads the computer runtime's job as the installer writes it and waits until the agent wrote `done`
    // (the fake node's last line, or the agent's refusal) to `log`; its contents.
    std::string runJob(const fs::path& log, const std::string& done) {
        const fs::path list = home() / "Library/LaunchAgents" / (kLabel + ".plist");
        writeFile(list, ComputerHarnessLaunchAgent::plist(native(), jobOutput().string(), jobErrors().string()));
        EXPECT_EQ(launchctl({"bootstrap", domain(), list.string()}), 0);
        std::string text;
        EXPECT_TRUE(testing::eventually([&] {
            text = readText(log);
            return text.find(done) != std::string::npos;
        })) << text;
        EXPECT_EQ(launchctl({"bootout", domain() + "/" + kLabel}), 0);
        // A job stays listed until its process has ended; the next case loads the same label.
        EXPECT_TRUE(testing::eventually([&] { return launchctl({"print", domain() + "/" + kLabel}) != 0; }));
        return text;
    }

    // The environment the computer runtime is given under a supervisor that has no locale set.
    std::map<std::string, std::string> runtimeEnvironment() const {
        const std::string v = version_.string();
        return {{"HOME", home().string()},
                {"USER", kAccount},
                {"LOGNAME", kAccount},
                {"PATH", v + "/bin:/usr/bin:/bin"},
                {"LUMORRA_QVT_BIN", v + "/computer-harness/qvt/lib/bin.js"},
                {"LUMORRA_QVT_NODE", v + "/bin/node"},
                {"LUMORRA_RUNTIME_BIN", v + "/bin"},
                {"LUMORRA_RUNTIME_NODE", v + "/bin/node"},
                {"LUMORRA_HARNESS_PACKAGE", v + "/computer-harness"},
                {"LUMORRA_HARNESS_ROOT", root().string()},
                {"LUMORRA_SECRETS_FD", "3"}};
    }

    testing::TemporaryHome home_;
    fs::path passwd_ = home_.path() / "nss/passwd";
    fs::path group_ = home_.path() / "nss/group";
    fs::path apps_ = home_.path() / "Apps";
    fs::path app_ = apps_ / "Lumorra.app";
    fs::path version_ = home_.path() / "db/.lumorra/computer-harness/runtime/versions/1.0.0";
    std::string manifest_ = R"({"version":"1.0.0"})";
    std::unique_ptr<ChildProcess> supervisor_;
};

TEST_F(ExecAgentProgramHandOver, TheTerminalClientGetsTheDatabaseHomeACleanEnvironmentAndOnlyItsSecrets) {
    std::vector<std::string> caller = callersOwn();
    caller.insert(caller.end(), {"LANG=C.UTF-8", "TERM=xterm-256color", "NO_COLOR=", "COLUMNS=bad\tvalue"});
    auto agent = byHand(caller, {"lumorra-tui", "--help"});
    const std::string output = agent->readOutputToEnd();
    EXPECT_EQ(agent->readErrorToEnd(), "");
    EXPECT_EQ(agent->wait(), 0);
    const Report report = parse(output);
    const std::string v = version_.string();
    EXPECT_EQ(report.arguments,
              (std::vector<std::string>{node().string(), "--disable-sigusr1", v + "/computer-harness/dist/lumorra.js", "--help"}))
        << output;
    EXPECT_EQ(report.environment, (std::map<std::string, std::string>{{"HOME", home().string()},
                                                                      {"USER", kAccount},
                                                                      {"LOGNAME", kAccount},
                                                                      {"LANG", "C.UTF-8"},
                                                                      {"PATH", v + "/bin:/usr/bin:/bin"},
                                                                      {"TERM", "xterm-256color"},
                                                                      {"NO_COLOR", ""},
                                                                      {"LUMORRA_SECRETS_FD", "3"}}))
        << output;
    EXPECT_EQ(report.secrets, "{}");
    EXPECT_EQ(report.descriptors, (std::vector<std::string>{"fd4=closed", "fd200=closed"}));
}

// A terminal client that needs consent, started from no terminal (its input a pipe): refused with the
// foreground-terminal text before the consent lock is looked at, and nothing handed over.
TEST_F(ExecAgentProgramHandOver, AConsentRequestFromNoTerminalIsRefusedWithoutTheLock) {
    auto agent = byHand({"TERM=xterm-256color"}, {"lumorra-tui"});
    const std::string output = agent->readOutputToEnd();
    EXPECT_EQ(agent->readErrorToEnd(),
              "lumorra: connection not authorized. This command needs confirmation in Lumorra, which is only offered to a "
              "foreground interactive terminal; scripts and agents cannot request it. Do not retry automatically.\n");
    EXPECT_EQ(agent->wait(), 77);
    EXPECT_EQ(output, "");
    EXPECT_FALSE(fs::exists(home() / ".lumorra/terminal-consent.lock"));
}

TEST_F(ExecAgentProgramHandOver, ARuntimeThatCannotBeRunEndsTheAgentWithItsReason) {
    const struct {
        const char* name;
        std::optional<std::string> node;  // none: no node at all
        std::string message;
        int status;
    } cases[] = {
        {"no executable format", std::string("\x01\x02 not a program\n"), "lumorra: exec failed (errno 8)\n", 71},
        {"missing", std::nullopt, "lumorra: Lumorra computer runtime missing; open Lumorra to reinstall it.\n", 78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(node());
        if (c.node) writeFile(node(), *c.node, fs::perms::owner_all);
        auto agent = byHand({}, {"lumorra-tui", "--help"});
        EXPECT_EQ(agent->readOutputToEnd(), "");
        EXPECT_EQ(agent->readErrorToEnd(), c.message);
        EXPECT_EQ(agent->wait(), c.status);
    }
}

TEST_F(ExecAgentProgramHandOver, TheComputerRuntimeStartedByHandIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSupervisor());
    auto agent = byHand({"HOME=/nonexistent/elsewhere"}, {"computer-harness"});
    EXPECT_EQ(agent->readOutputToEnd(), "");
    EXPECT_EQ(agent->readErrorToEnd(), "computer-harness: not started by its launchd job\n");
    EXPECT_EQ(agent->wait(), 0);
}

TEST_F(ExecAgentProgramHandOver, TheComputerRuntimeJobHandsOverItsEnvironmentAndSecrets) {
    ASSERT_NO_FATAL_FAILURE(startSupervisor());
    const std::string output = runJob(jobOutput(), "fd200=");
    const Report report = parse(output);
    const std::string v = version_.string();
    EXPECT_EQ(report.arguments, (std::vector<std::string>{node().string(), "--disable-sigusr1",
                                                          v + "/computer-harness/dist/cli.js", "start"}))
        << output;
    // This computer's fingerprint, as the agent settled and mirrored it in the home.
    auto environment = report.environment;
    const std::string fingerprint = environment["LUMORRA_MACHINE_FINGERPRINT"];
    EXPECT_TRUE(std::regex_match(fingerprint, std::regex("^[a-f0-9]{64}$"))) << output;
    EXPECT_NE(readText(home() / ".lumorra/machine-fingerprint.json").find(fingerprint), std::string::npos);
    environment.erase("LUMORRA_MACHINE_FINGERPRINT");
    EXPECT_EQ(environment, runtimeEnvironment()) << output;
    // The local token the agent minted, and no signed-in session: an empty access token.
    const json secrets = json::parse(report.secrets, nullptr, false);
    ASSERT_TRUE(secrets.is_object() && secrets.contains("localToken") && secrets["localToken"].is_string())
        << report.secrets;
    EXPECT_EQ(report.secrets, (json{{"accessToken", ""}, {"localToken", secrets["localToken"]}}.dump()));
    EXPECT_EQ(readText(jobErrors()), "");
}

TEST_F(ExecAgentProgramHandOver, TheComputerRuntimeJobHandsOverTheAccessTokenWhileTheSecretsFit) {
    ASSERT_NO_FATAL_FAILURE(startSupervisor());
    // The first run mints the local token; its length fixes how long an access token may be.
    const json first = json::parse(parse(runJob(jobOutput(), "fd200=")).secrets, nullptr, false);
    ASSERT_TRUE(first.is_object() && first.contains("localToken"));
    const std::string localToken = first["localToken"].get<std::string>();
    const std::size_t fitting = 8192 - json{{"accessToken", ""}, {"localToken", localToken}}.dump().size();

    const struct {
        std::size_t length;
        bool handedOver;
    } cases[] = {{fitting, true}, {fitting + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string token(c.length, 'a');
        const std::string session = json{{"accessToken", token}}.dump();
        platform::DevelopmentAuthLocalStorage::inHome(home()).store(
            platform::AuthSessionStorageKey, std::span(reinterpret_cast<const std::uint8_t*>(session.data()), session.size()));
        fs::remove(jobOutput());
        const std::string secrets = parse(runJob(jobOutput(), "fd200=")).secrets;
        const json handed = json{{"accessToken", c.handedOver ? token : ""}, {"localToken", localToken}};
        EXPECT_EQ(secrets, handed.dump());
        if (c.handedOver) {
            EXPECT_EQ(secrets.size(), 8192u);
        }
    }
}

TEST_F(ExecAgentProgramHandOver, TheComputerRuntimeJobEndsWithoutTheBundlesRuntime) {
    ASSERT_NO_FATAL_FAILURE(startSupervisor());
    const struct {
        const char* name;
        bool removeNode;
        std::string installedManifest;
    } cases[] = {
        {"missing node", true, R"({"version":"1.0.0"})"},
        {"another release", false, R"({"version":"0.9.0"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(node(), kFakeNode, fs::perms::owner_all);
        if (c.removeNode) fs::remove(node());
        writeFile(version_ / "manifest.json", c.installedManifest);
        fs::remove(jobErrors());
        const std::string errors = runJob(jobErrors(), "\n");
        EXPECT_EQ(errors,
                  "computer-harness: bundled v2 runtime missing; reinstall Lumorra computer runtime. Logs were kept.\n");
        EXPECT_EQ(readText(jobOutput()), "");
    }
}

// The browser starts its host through the bundle's launcher, which hands over to the agent beside it.
TEST_F(ExecAgentProgramHandOver, TheBrowserHostGetsOnlyATokenDerivedFromTheStoredOne) {
    const std::string host = (app_ / "Contents/MacOS/lumorra-browser-host").string();
    fs::copy_file(LUMORRA_BROWSER_HOST_PROGRAM, host);
    writeFile(version_ / "computer-harness/dist/browser-host/lumorra-browser-host.js", "");
    const std::string origin = ExecAgentLauncher::browserExtensionOrigins().front();

    // No stored token: refused, and none is minted for it.
    auto refused = start(callersOwn(), host, {origin});
    refused->closeInput();
    EXPECT_EQ(refused->readOutputToEnd(), "");
    EXPECT_EQ(refused->readErrorToEnd(), "browser-host: credential unavailable; open Lumorra.\n");
    EXPECT_EQ(refused->wait(), 75);
    EXPECT_EQ(ComputerHarnessSecrets(ComputerHarnessSecrets::makeStorage(home()), nullptr).storedLocalToken(), std::nullopt);

    const std::string localToken =
        ComputerHarnessSecrets(ComputerHarnessSecrets::makeStorage(home()), ComputerHarnessSecrets::makeRotationMarker(home()))
            .localToken();
    auto agent = start(callersOwn(), host, {origin});
    agent->closeInput();
    const Report report = parse(agent->readOutputToEnd());
    EXPECT_EQ(agent->readErrorToEnd(), "");
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(report.arguments, (std::vector<std::string>{node().string(), "--disable-sigusr1",
                                                          version_.string() + "/computer-harness/dist/browser-host/lumorra-browser-host.js",
                                                          origin}));
    EXPECT_EQ(report.environment, (std::map<std::string, std::string>{{"HOME", home().string()},
                                                                      {"USER", kAccount},
                                                                      {"LOGNAME", kAccount},
                                                                      {"PATH", version_.string() + "/bin:/usr/bin:/bin"},
                                                                      {"LUMORRA_SECRETS_FD", "3"}}));
    // The runtime's own HMAC over the same label gives the token the host was handed.
    ChildProcess hmac(LUMORRA_NODE_PROGRAM,
                      {"-e",
                       "process.stdout.write(require('node:crypto').createHmac('sha256', process.argv[1])"
                       ".update('lumorra-browser-host-v1').digest('base64url'))",
                       "--", localToken});  // a base64url token may start with "-", which node would take as an option
    hmac.closeInput();
    const std::string derived = hmac.readOutputToEnd();
    ASSERT_EQ(hmac.wait(), 0);
    EXPECT_EQ(derived.size(), 43u);
    EXPECT_EQ(report.secrets, (json{{"localToken", derived}}.dump()));
    EXPECT_EQ(report.secrets.find(localToken), std::string::npos);
}

// The bridge jobs under the real job supervisor: the per-engine bridges run the bundle's runtime that
// make-bridge-runtime lays out (the stand-in under the real node), the supervisors an installed version whose
// node reports what it was given and then becomes a program of its own version folder.
class ExecAgentProgramBridges : public ExecAgentProgramHandOver {
protected:
    void SetUp() override {
        ExecAgentProgramHandOver::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(startSupervisor());
    }

    void store(const BridgeCredentialEngine& engine, const BridgeCredential& credential) const {
        BridgeCredentialSecrets secrets(home(), BridgeCredentialSecrets::makeStorageFactory(home()),
                                        [](const BridgeCredentialEngine&) { return false; });
        secrets.write(credential, engine);
    }

    // The bundle's runtime, its node checking that the second word is the one node is started with here.
    void makeBundleRuntime() const {
        const fs::path wrapper = home_.path() / "wrapper-node";
        writeFile(wrapper,
                  "#!/bin/sh\n[ \"$1\" = --disable-sigusr1 ] || { echo \"node: bad option: $1\" >&2; exit 9; }\nshift\nexec " +
                      std::string(LUMORRA_NODE_PROGRAM) + " \"$@\"\n",
                  fs::perms::owner_all);
        ChildProcess tool(LUMORRA_NODE_PROGRAM, {LUMORRA_MAKE_BRIDGE_RUNTIME, app_.string(), "--node", wrapper.string()});
        tool.closeInput();
        tool.readOutputToEnd();
        ASSERT_EQ(tool.wait(), 0) << tool.readErrorToEnd();
    }

    fs::path bridgeVersions() const { return home() / "Library/Application Support/Lumorra/AgentBridge/versions"; }

    // An installed supervisor runtime version, made current.
    void installSupervisorVersion(const std::string& name) const {
        const fs::path version = bridgeVersions() / name;
        writeFile(version / "bin/node", std::string(kFakeNode) + "exec \"$(dirname \"$0\")/sleeper\" 100000\n", fs::perms::owner_all);
        fs::create_directories(version / "bin");
        fs::copy_file(fs::canonical("/bin/sleep"), version / "bin/sleeper");
        writeFile(version / "desktop-bridge/dist/main.js", "");
        const fs::path current = bridgeVersions().parent_path() / "current";
        fs::remove(current);
        fs::create_symlink("versions/" + name, current);
    }

    fs::path log(const BridgeExecAgent& agent) const { return home() / ".lumorra" / (agent.name + ".log"); }
    fs::path errors(const BridgeExecAgent& agent) const { return home() / ".lumorra" / (agent.name + ".err.log"); }

    void load(const BridgeExecAgent& agent) const {
        const fs::path list = home() / "jobs" / (agent.label + ".plist");
        writeFile(list, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>Label</key><string>" + agent.label + "</string>"
                        "<key>ProgramArguments</key><array><string>" + native() + "</string><string>--exec-agent</string>"
                        "<string>" + agent.name + "</string></array><key>RunAtLoad</key><true/>"
                        "<key>StandardOutPath</key><string>" + log(agent).string() + "</string>"
                        "<key>StandardErrorPath</key><string>" + errors(agent).string() + "</string></dict></plist>\n");
        EXPECT_EQ(launchctl({"bootstrap", domain(), list.string()}), 0);
    }

    void unload(const BridgeExecAgent& agent) const {
        EXPECT_EQ(launchctl({"bootout", domain() + "/" + agent.label}), 0);
        EXPECT_TRUE(testing::eventually([&] { return launchctl({"print", domain() + "/" + agent.label}) != 0; }));
    }

    static std::string waitFor(const fs::path& file, const std::string& done) {
        std::string text;
        EXPECT_TRUE(testing::eventually([&] {
            text = readText(file);
            return text.find(done) != std::string::npos;
        })) << text;
        return text;
    }

    // Runs the agent's job until `done` is in `file`; that file's text.
    std::string run(const BridgeExecAgent& agent, const fs::path& file, const std::string& done) const {
        fs::remove(log(agent));
        fs::remove(errors(agent));
        load(agent);
        const std::string text = waitFor(file, done);
        unload(agent);
        return text;
    }

    // The stand-in's report: its argv, environment and secrets.
    static json standInReport(const std::string& output) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("{")) return json::parse(line, nullptr, false);
        }
        return json();
    }
};

TEST_F(ExecAgentProgramBridges, APerEngineBridgeStartsTheBundlesRuntimeWithItsCredential) {
    ASSERT_NO_FATAL_FAILURE(makeBundleRuntime());
    const fs::path runtime = fs::canonical(app_ / "Contents/Resources/AgentBridgeRuntime");
    const BridgeExecAgent kimi = BridgeExecAgent::kimi();
    store(kimi.engine, {"kimi-token", "bridge-7"});
    const std::string output = run(kimi, log(kimi), "\n{");
    EXPECT_NE(output.find("cc-bridge kimi-run started"), std::string::npos) << output;
    const json report = standInReport(waitFor(log(kimi), "}\n"));
    ASSERT_TRUE(report.is_object()) << output;
    EXPECT_EQ(report["argv"][1], (runtime / "cc-bridge/dist/cli.js").string());
    EXPECT_EQ(report["argv"][2], "kimi-run");
    json environment = report["env"];
    EXPECT_TRUE(std::regex_match(environment.value("LUMORRA_MACHINE_FINGERPRINT", ""), std::regex("^[a-f0-9]{64}$")));
    environment.erase("LUMORRA_MACHINE_FINGERPRINT");
    environment.erase("PWD");  // set by the wrapper's shell
    EXPECT_EQ(environment, (json{{"HOME", home().string()},
                                 {"USER", kAccount},
                                 {"LOGNAME", kAccount},
                                 {"SHELL", "/bin/sh"},
                                 {"PATH", (runtime / "bin").string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
                                 {"LUMORRA_SECRETS_FD", "3"}}));
    EXPECT_EQ(report["secrets"], R"({"bridgeId":"bridge-7","token":"kimi-token"})");
    EXPECT_EQ(readText(errors(kimi)), "");
}

TEST_F(ExecAgentProgramBridges, ALaunchAgentInstallsAJobThatHandsOverAndRollsBackToNothing) {
    ASSERT_NO_FATAL_FAILURE(makeBundleRuntime());
    const auto credentials = std::make_shared<BridgeCredentialSecrets>(
        home(), BridgeCredentialSecrets::makeStorageFactory(home()), [](const BridgeCredentialEngine&) { return false; });
    // As the installer's launchctl does: a bootout returns once launchd no longer lists the job.
    const auto launchctlRun = [this](const std::vector<std::string>& arguments) {
        const int status = launchctl(arguments);
        if (status == 0 && arguments.at(0) == "bootout") {
            EXPECT_TRUE(testing::eventually([&] { return launchctl({"print", arguments.at(1)}) != 0; }));
        }
        return status;
    };
    const auto print = [this](const std::string& label) -> std::optional<std::string> {
        ChildProcess child("/usr/bin/env", {"-i", "HOME=" + home().string(), LUMORRA_LAUNCHCTL_PROGRAM, "print",
                                            domain() + "/" + label});
        child.closeInput();
        std::string text = child.readOutputToEnd();
        if (child.wait() != 0) return std::nullopt;
        return text;
    };
    KimiBridgeLaunchAgent::Record kimiRecord;
    kimiRecord.engine = AgentEngine::kimi;
    kimiRecord.homeDirectory = home();
    kimiRecord.executable = native();
    kimiRecord.credentials = credentials;
    kimiRecord.launchctl = launchctlRun;
    kimiRecord.launchctlPrint = print;
    kimiRecord.uid = ::getuid();
    QvtBridgeLaunchAgent::Record qvtRecord;
    qvtRecord.homeDirectory = home();
    qvtRecord.executable = native();
    qvtRecord.credentials = credentials;
    qvtRecord.launchctl = launchctlRun;
    qvtRecord.launchctlPrint = print;
    qvtRecord.uid = ::getuid();
    // The qvt program's own configuration, with its native host's token file.
    const fs::path hostToken = home() / ".lumorra/qvt-host/token";
    writeFile(hostToken, "host-token", fs::perms::owner_read | fs::perms::owner_write);
    const json qvtConfig = {{"accountIdentifier", "acct"},
                            {"accountDeviceId", "device-1"},
                            {"nativeHost", {{"baseUrl", "http://127.0.0.1:7077"}, {"tokenFile", hostToken.string()}}}};
    writeFile(home() / ".lumorra/qvt-bridge.json", qvtConfig.dump());

    KimiBridgeLaunchAgent kimiAgent(kimiRecord);
    QvtBridgeLaunchAgent qvtAgent(qvtRecord);
    const struct {
        BridgeExecAgent exec;
        BridgeLaunchAgentOperations& agent;
        const KimiBridgeLaunchAgent& job;
        std::string word;
        std::optional<json> configAfterRollback;
    } cases[] = {
        {BridgeExecAgent::kimi(), kimiAgent, kimiAgent, "kimi-run", std::nullopt},
        {BridgeExecAgent::qvt(), qvtAgent, qvtAgent.job(), "qvt", qvtConfig},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto snapshot = c.agent.install("relay-token", "device-1", "acct");
        const std::string output = waitFor(log(c.exec), "}\n");
        EXPECT_NE(output.find("cc-bridge " + c.word + " started"), std::string::npos) << output << readText(errors(c.exec));
        const json report = standInReport(output);
        ASSERT_TRUE(report.is_object()) << output;
        EXPECT_EQ(report["argv"][2], c.word);
        const json config = json::parse(readText(c.job.configPath()));
        EXPECT_EQ(report["secrets"], (json{{"bridgeId", config["bridgeId"]}, {"token", "relay-token"}}.dump()));
        // What launchd runs is this app's own form, so the launch agent can act on it again.
        EXPECT_NO_THROW(c.agent.restart());

        c.agent.rollback(snapshot);
        EXPECT_TRUE(testing::eventually([&] { return launchctl({"print", domain() + "/" + c.exec.label}) != 0; }));
        if (c.configAfterRollback) EXPECT_EQ(json::parse(readText(c.job.configPath())), *c.configAfterRollback);
        else EXPECT_FALSE(fs::exists(c.job.configPath()));
        EXPECT_FALSE(fs::exists(c.job.plistPath()));
        EXPECT_EQ(credentials->read(c.exec.engine), std::nullopt);
    }
}

using lumorra::testing::runAlone;

TEST_F(ExecAgentProgramBridges, TheHermesJobHandsItsStoredSecretsToTheBridgeAndKeepsNoneInItsFile) {
    const fs::path hermesRoot = home() / "Library/Application Support/Lumorra/HermesBridge";
    const fs::path version = hermesRoot / "versions/1";
    writeFile(version / "bin/node", std::string(kFakeNode) + "exec /bin/sleep 600\n", fs::perms::owner_all);
    writeFile(version / "hermes-bridge/dist/main.js", "");
    fs::create_symlink("versions/1", hermesRoot / "current");
    fs::create_directories(hermesRoot / "logs");
    const fs::path config = home() / ".lumorra/hermes-bridge.json";
    writeFile(config, R"({"apiKey":"old-key","relayToken":"old","subdomain":"old"})");

    HermesBridgeLaunchAgent::Record record;
    record.homeDirectory = home();
    record.hermesRoot = hermesRoot;
    record.execAgentExecutable = native();
    record.secrets = std::make_shared<HermesBridgeSecrets>(home(), nullptr, [] { return false; });
    record.uid = ::getuid();
    record.launchctlPrint = [this](const std::string& label) -> std::optional<LaunchctlPrint> {
        ChildProcess child("/usr/bin/env", {"-i", "HOME=" + home().string(), LUMORRA_LAUNCHCTL_PROGRAM, "print",
                                            domain() + "/" + label});
        child.closeInput();
        std::string text = child.readOutputToEnd();
        const int status = child.wait();
        return LaunchctlPrint{status, std::move(text)};
    };
    record.transactionGate = std::make_shared<HermesTransactionGate>();
    record.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    HermesBridgeLaunchAgent agent(std::move(record));
    const auto form = HermesBridgeLaunchAgent::Form::execAgent(native());
    auto beforeFiles = []() -> core::asio::awaitable<void> { co_return; };
    auto writePrivate = [](std::span<const std::uint8_t> data, const fs::path& path) {
        BridgeCredentialFileIO::writePrivate(data, path, false);
    };
    runAlone(agent.install({"relay-token", std::nullopt}, {"sub", "http://127.0.0.1:11434", std::nullopt, std::nullopt},
                          form, beforeFiles, writePrivate));
    const HermesJobStartPlan plan = agent.startSteps(form, false);
    for (const HermesJobStartStep& step : plan.steps) EXPECT_EQ(launchctl(step.arguments), 0);

    const fs::path output = hermesRoot / "logs/service.log";
    std::string text;
    EXPECT_TRUE(testing::eventually([&] {
        text = readText(output);
        return text.find("fd200=") != std::string::npos;
    })) << text << readText(hermesRoot / "logs/service-error.log");
    const Report report = parse(text);
    EXPECT_EQ(report.arguments, (std::vector<std::string>{(version / "bin/node").string(), "--disable-sigusr1",
                                                          (version / "hermes-bridge/dist/main.js").string()}));
    EXPECT_EQ(report.environment.count("HERMES_BRIDGE_CONFIG") ? report.environment.at("HERMES_BRIDGE_CONFIG") : "",
              config.string());
    EXPECT_EQ(json::parse(report.secrets, nullptr, false), (json{{"relayToken", "relay-token"}})) << report.secrets;

    // The old launcher's secrets went with the install; the strip finds the exec agent loaded.
    writeFile(config, R"({"apiKey":"old-key","relayToken":"old","subdomain":"sub"})");
    EXPECT_TRUE(agent.stripAfterExecAgentLoaded());
    EXPECT_EQ(json::parse(readText(config)), (json{{"subdomain", "sub"}}));

    auto isLoaded = [this]() -> core::asio::awaitable<bool> { co_return launchctl({"print", domain() + "/ai.lumorra.hermes-bridge"}) == 0; };
    auto status = [this](std::vector<std::string> arguments) -> core::asio::awaitable<std::int32_t> { co_return launchctl(arguments); };
    EXPECT_TRUE(runAlone(agent.rollback(std::nullopt, [] {}, false, false, isLoaded, status)));
    EXPECT_TRUE(testing::eventually([&] { return launchctl({"print", domain() + "/ai.lumorra.hermes-bridge"}) != 0; }));
    EXPECT_EQ(HermesBridgeSecrets(home(), nullptr, [] { return false; }).storedValue(), std::nullopt);
}

TEST_F(ExecAgentProgramBridges, GrokGetsNoBridgeIdAndItsDedicatedProxy) {
    ASSERT_NO_FATAL_FAILURE(makeBundleRuntime());
    const BridgeExecAgent grok = BridgeExecAgent::grok();
    store(grok.engine, {"grok-token", ""});
    GrokEgressProxy::persist({"http://127.0.0.1:3128", ""}, home() / ".lumorra/grok-bridge.json");
    const std::string output = run(grok, log(grok), "\n{");
    const json report = standInReport(waitFor(log(grok), "}\n"));
    ASSERT_TRUE(report.is_object()) << output;
    EXPECT_EQ(report["argv"][2], "grok-start");
    const std::string bypass = GrokEgressProxy::normalizedNoProxy(std::nullopt);
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        EXPECT_EQ(report["env"].value(name, ""), "http://127.0.0.1:3128") << name;
    }
    EXPECT_EQ(report["env"].value("NO_PROXY", ""), bypass);
    EXPECT_EQ(report["env"].value("no_proxy", ""), bypass);
    EXPECT_EQ(report["secrets"], R"({"token":"grok-token"})");
}

TEST_F(ExecAgentProgramBridges, ACredentialOfAnotherComputerIsRefused) {
    ASSERT_NO_FATAL_FAILURE(makeBundleRuntime());
    const BridgeExecAgent kimi = BridgeExecAgent::kimi();
    // This computer's id is "computer-" and a SHA-256: one of another digest names another computer. The store
    // refuses such a token, so the engine's configuration names it.
    store(kimi.engine, {"kimi-token", "bridge-7"});
    writeFile(home() / kimi.engine.configRelativePath, json{{"accountDeviceId", "computer-" + std::string(64, '0')}}.dump());
    EXPECT_EQ(run(kimi, errors(kimi), "\n"),
              "bridge: identity belongs to another computer; open Lumorra to register this Mac.\n");
    EXPECT_EQ(readText(log(kimi)), "");
}

TEST_F(ExecAgentProgramBridges, TheClaudeSupervisorSharesTheSealOnlyWhenNoOtherJobCanOpenTheStorage) {
    const BridgeExecAgent claude = BridgeExecAgent::supervisor(credentialEngine(AgentEngine::claude));
    const BridgeExecAgent codex = BridgeExecAgent::supervisor(BridgeCredentialEngine::codex());
    store(claude.engine, {"claude-token", "bridge-c"});
    store(codex.engine, {"codex-token", "bridge-x"});
    installSupervisorVersion("1");
    const std::string key =
        AppMintedSecret(AppMintedSecretKind::e2eStorage(), AppMintedSecretOwner{"E2EStorage"}.developmentDirectory(home()))
            .ensure();
    const auto claudeSecrets = [&] { return parse(run(claude, log(claude), "fd200=")).secrets; };
    const json sealed{{"bridgeId", "bridge-c"}, {"e2eSealShared", "1"}, {"e2eStorageSecret", key}, {"token", "claude-token"}};
    const json unsealed{{"bridgeId", "bridge-c"}, {"e2eStorageSecret", key}, {"token", "claude-token"}};

    EXPECT_EQ(claudeSecrets(), sealed.dump());

    // The earlier package service's job file is still there.
    const fs::path leftover = home() / "Library/LaunchAgents/ai.lumorra.cc-bridge.plist";
    writeFile(leftover, "");
    EXPECT_EQ(claudeSecrets(), unsealed.dump());
    fs::remove(leftover);

    // The codex supervisor runs from this version: still sealable; from the version before the current one: not.
    load(codex);
    waitFor(log(codex), "fd200=");
    EXPECT_EQ(claudeSecrets(), sealed.dump());
    installSupervisorVersion("2");
    EXPECT_EQ(claudeSecrets(), unsealed.dump());
    unload(codex);
}

}  // namespace
}  // namespace lumorra::mackit
