#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/bridges/AgentProgramInstaller.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"

#include "tests/bridges/support/AgentProgramFiles.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <csignal>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::runAdvancingUntil;
using lumorra::testing::runUntil;
using lumorra::testing::TestTask;
using mackit::testing::makeProgram;
using mackit::testing::writeFile;
using PhaseCase = AgentBridgeInstallPhase::Case;
using FailureCase = AgentBridgeInstallFailure::Case;

const std::string kScript = "#!/bin/bash\n# installs claude\n";

AgentBridgeInstallFailure installFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AgentBridgeInstallFailure& failure) {
        return failure;
    } catch (...) {
        ADD_FAILURE() << "not an install failure: " << lumorra::testing::errorCode(error);
        return AgentBridgeInstallFailure(FailureCase::cancelled);
    }
}

struct CountingCursor : CursorAgentCLIInstalling {
    core::asio::awaitable<fs::path> ensureInstalled() override {
        ++calls;
        if (fail) throw CursorAgentCLIInstallError(CursorAgentCLIInstallError::Case::executableMissing);
        co_return fs::path("/cursor-agent");
    }
    int calls = 0;
    bool fail = false;
};

struct InstallerFixture : ::testing::Test {
    InstallerFixture() {
        clock.attach(io);
        fs::create_directories(temporaryRoot);
    }

    std::shared_ptr<AgentBridgeRuntimeProbe> probe() {
        const AgentProgramRoots roots{home.path() / "Applications", home.path() / "homebrew", home.path() / "usr-local"};
        return std::make_shared<AgentBridgeRuntimeProbe>(
            home.path(), AgentBridgeRuntimeProbe::isRunnableFile, AgentBridgeRuntimeProbe::listDirectory,
            [] { return std::set<std::string>{}; }, roots, [](std::string_view) { return std::optional<std::string>(); });
    }

    AgentProgramInstaller::Surroundings surroundings() {
        return {environment, temporaryRoot, &clock};
    }

    // An installer whose download answers `kScript` and whose script run is `onRun`.
    AgentProgramInstaller installer(std::function<std::int32_t(const fs::path&, const AgentProgramInstaller::Environment&)> onRun) {
        auto download = [this](const AgentProgramRecipe& recipe) -> core::asio::awaitable<std::vector<std::uint8_t>> {
            ++downloads;
            downloadedURL = recipe.url;
            if (duringDownload) duringDownload();
            co_return std::vector<std::uint8_t>(kScript.begin(), kScript.end());
        };
        auto run = [this, onRun](const fs::path& script, const AgentProgramRecipe&,
                                 const AgentProgramInstaller::Environment& env) -> core::asio::awaitable<std::int32_t> {
            ++runs;
            std::ifstream in(script);
            scriptText.assign(std::istreambuf_iterator<char>(in), {});
            scriptMode = fs::status(script.parent_path()).permissions();
            co_return onRun(script, env);
        };
        auto pi = [this](const fs::path&) -> core::asio::awaitable<void> {
            ++piInstalls;
            if (piInstallsProgram) makeProgram(home.path() / ".pi/agent/bin/pi");
            co_return;
        };
        return AgentProgramInstaller(home.path(), probe(), cursor, download, run, pi, surroundings());
    }

    // Runs ensureInstalled to its end (real children included), driving the manual clock's contexts.
    std::exception_ptr ensure(AgentProgramInstaller& target, AgentEngine engine) {
        TestTask<void> task(io.get_executor(), target.ensureInstalled(engine, [this](const AgentBridgeInstallPhase& p) {
            phases.push_back(p.which());
        }));
        runUntil(io, [&] { return task.done(); });
        return task.error();
    }

    bool temporaryRootEmpty() const { return fs::is_empty(temporaryRoot); }

    boost::asio::io_context io;
    ManualClock clock;
    lumorra::testing::TemporaryHome home;
    fs::path temporaryRoot = home.path() / "tmp";
    AgentProgramInstaller::Environment environment{{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}};
    std::shared_ptr<CountingCursor> cursor = std::make_shared<CountingCursor>();
    std::function<void()> duringDownload;
    bool piInstallsProgram = false;
    int downloads = 0, runs = 0, piInstalls = 0;
    std::string downloadedURL, scriptText;
    fs::perms scriptMode{};
    std::vector<PhaseCase> phases;
};

TEST_F(InstallerFixture, ChosenOrFoundProgramReturnsAfterOneCheck) {
    makeProgram(home.path() / "chosen");
    environment["LUMORRA_CC_CLAUDE_BIN"] = (home.path() / "chosen").string();
    makeProgram(home.path() / ".local/bin/codex");
    auto target = installer([](auto&, auto&) { return 0; });
    for (const AgentEngine engine :
         {AgentEngine::claude, AgentEngine::codex, AgentEngine::opencode, AgentEngine::antigravity, AgentEngine::qvt}) {
        SCOPED_TRACE(std::string(rawValue(engine)));
        phases.clear();
        EXPECT_FALSE(ensure(target, engine));
        EXPECT_EQ(phases, std::vector<PhaseCase>{PhaseCase::checkingProgram});
    }
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(cursor->calls, 0);
}

TEST_F(InstallerFixture, CursorGoesThroughItsOwnInstallerAndPiThroughItsRuntime) {
    auto target = installer([](auto&, auto&) { return 0; });
    EXPECT_FALSE(ensure(target, AgentEngine::cursor));
    cursor->fail = true;
    EXPECT_EQ(lumorra::testing::errorCode(ensure(target, AgentEngine::cursor)), "CursorAgentCLIInstallError.executableMissing");
    EXPECT_EQ(cursor->calls, 2);

    EXPECT_EQ(installFailure(ensure(target, AgentEngine::pi)).which(), FailureCase::programNotFound);
    piInstallsProgram = true;
    EXPECT_FALSE(ensure(target, AgentEngine::pi));
    EXPECT_EQ(piInstalls, 2);
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), PhaseCase::checkingProgram), 4);
    EXPECT_EQ(phases.size(), 4u);
}

TEST_F(InstallerFixture, ScriptInstallRunsInAPrivateFolderAndReportsFourPhases) {
    AgentProgramInstaller::Environment seen;
    auto target = installer([&](const fs::path& script, const AgentProgramInstaller::Environment& env) {
        seen = env;
        EXPECT_EQ(script.filename(), "install.sh");
        EXPECT_EQ(script.parent_path().parent_path(), temporaryRoot);
        EXPECT_TRUE(script.parent_path().filename().string().starts_with("lumorra-agent-install-"));
        makeProgram(home.path() / ".local/bin/claude");
        return 0;
    });
    EXPECT_FALSE(ensure(target, AgentEngine::claude));
    EXPECT_EQ(phases, (std::vector<PhaseCase>{PhaseCase::checkingProgram, PhaseCase::downloading,
                                              PhaseCase::installingProgram, PhaseCase::checkingProgram}));
    EXPECT_EQ(downloadedURL, AgentProgramRecipe::official(AgentEngine::claude)->url);
    EXPECT_EQ(scriptText, kScript);
    EXPECT_EQ(scriptMode & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(seen, AgentProgramRecipe::environment(home.path(), environment));
    EXPECT_TRUE(temporaryRootEmpty());
}

TEST_F(InstallerFixture, ProgramAppearingDuringTheDownloadIsUsedWithoutRunningTheScript) {
    duringDownload = [this] { makeProgram(home.path() / ".local/bin/grok"); };
    auto target = installer([](auto&, auto&) { return 0; });
    EXPECT_FALSE(ensure(target, AgentEngine::grok));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(phases, (std::vector<PhaseCase>{PhaseCase::checkingProgram, PhaseCase::downloading}));
    EXPECT_TRUE(temporaryRootEmpty());
}

TEST_F(InstallerFixture, FailedScriptsAndVersionChecks) {
    struct Case {
        const char* name;
        std::int32_t exit;
        std::optional<std::string> program;  // the program the script leaves, if any
        AgentBridgeInstallFailure expected;
    };
    const std::vector<Case> cases = {
        {"exit 0 without program", 0, std::nullopt, AgentBridgeInstallFailure(FailureCase::programNotFound)},
        {"script exit 7", 7, "#!/bin/sh\nexit 0\n", AgentBridgeInstallFailure::programFailed(7)},
        {"version exit 1", 0, "#!/bin/sh\n[ \"$1\" = --version ] && exit 1\nexit 0\n",
         AgentBridgeInstallFailure::programFailed(1)},
    };
    const fs::path program = home.path() / ".local/bin/kimi";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(program);
        auto target = installer([&](auto&, auto&) {
            if (c.program) writeFile(program, *c.program, 0755);
            return c.exit;
        });
        EXPECT_EQ(installFailure(ensure(target, AgentEngine::kimi)), c.expected);
        EXPECT_TRUE(temporaryRootEmpty());
        EXPECT_EQ(fs::exists(program), c.program.has_value());  // nothing rolled back
    }
}

TEST_F(InstallerFixture, HungVersionCheckIsEndedWithTermThenKill) {
    const fs::path term = home.path() / "term";
    const fs::path ready = home.path() / "ready";
    auto target = installer([&](auto&, auto&) {
        writeFile(home.path() / ".local/bin/codex",
                  "#!/bin/sh\ntrap 'echo term > \"" + term.string() + "\"' TERM\n: > \"" + ready.string() +
                      "\"\nwhile :; do sleep 0.05; done\n",
                  0755);
        return 0;
    });
    TestTask<void> task(io.get_executor(), target.ensureInstalled(AgentEngine::codex, [](auto&) {}));
    runUntil(io, [&] { return fs::exists(ready); }, 5s);
    clock.runUntilIdle();
    clock.advance(20s);
    runUntil(io, [&] { return fs::exists(term); }, 5s);
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    clock.advance(2s);
    runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(task.error()), "CursorAgentCLIInstallError.processFailed");
}

TEST_F(InstallerFixture, CancellingDuringTheScriptEndsItAndRemovesTheFolder) {
    const fs::path pidFile = home.path() / "pid";
    auto download = [&](const AgentProgramRecipe&) -> core::asio::awaitable<std::vector<std::uint8_t>> {
        const std::string script = "#!/bin/bash\nclaude\necho $$ > \"" + pidFile.string() + "\"\nexec sleep 1000\n";
        co_return std::vector<std::uint8_t>(script.begin(), script.end());
    };
    AgentProgramInstaller target(home.path(), probe(), cursor, download, {}, {}, surroundings());
    TestTask<void> task(io.get_executor(), target.ensureInstalled(AgentEngine::claude, [](auto&) {}));
    runUntil(io, [&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }, 5s);
    const pid_t pid = std::stoi(std::string(std::istreambuf_iterator<char>(std::ifstream(pidFile).rdbuf()), {}));
    task.cancel();
    runAdvancingUntil(io, clock, [&] { return task.done(); });
    EXPECT_TRUE(core::isCancellation(task.error()));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_TRUE(temporaryRootEmpty());
}

TEST_F(InstallerFixture, RunOfficialPassesArgumentsEnvironmentAndFolder) {
    const fs::path folder = home.path() / "scripts";
    writeFile(folder / "install.sh", "printf '%s|%s|%s|%s' \"$1$2\" \"$FOO\" \"$PWD\" \"${LANG-unset}\" > out; exit 9\n");
    AgentProgramRecipe recipe{"https://x.test/i.sh", "/bin/sh", "", std::nullopt, {"--version", "2.5.0"}};
    TestTask<std::int32_t> ran(io.get_executor(),
                               AgentProgramInstaller::runOfficial(folder / "install.sh", recipe, {{"FOO", "bar"}}, clock));
    runUntil(io, [&] { return ran.done(); });
    EXPECT_EQ(ran.value(), 9);
    std::ifstream out(folder / "out");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "--version2.5.0|bar|" + folder.string() + "|unset");

    recipe.shell = "/nonexistent/shell";
    TestTask<std::int32_t> unlaunched(io.get_executor(),
                                      AgentProgramInstaller::runOfficial(folder / "install.sh", recipe, {}, clock));
    runUntil(io, [&] { return unlaunched.done(); });
    EXPECT_EQ(installFailure(unlaunched.error()).which(), FailureCase::processLaunchFailed);

    writeFile(folder / "install.sh", "exec sleep 1000\n");
    recipe.shell = "/bin/sh";
    TestTask<std::int32_t> hung(io.get_executor(),
                                AgentProgramInstaller::runOfficial(folder / "install.sh", recipe, {}, clock));
    clock.runUntilIdle();
    clock.advance(600s);
    runAdvancingUntil(io, clock, [&] { return hung.done(); });
    EXPECT_EQ(installFailure(hung.error()), AgentBridgeInstallFailure::programFailed(-1));
}

// A stub app bundle whose bridge runtime's node answers `version` and exits `installExit` for the install.
struct PiFixture : InstallerFixture {
    fs::path bundle = home.path() / "Lumorra.app/Contents";
    fs::path runtime = bundle / "Resources/AgentBridgeRuntime";

    void makeRuntime(const std::string& version, int installExit) {
        writeFile(bundle / "MacOS/Lumorra", "", 0755);
        writeFile(runtime / "cc-bridge/dist/cli.js", "");
        writeFile(runtime / "bin/node",
                  "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + version + "'; exit 0; fi\n"
                  "env > \"" + (home.path() / "install-env").string() + "\"\necho \"$@\" > \"" +
                      (home.path() / "install-args").string() + "\"\nexit " + std::to_string(installExit) + "\n",
                  0755);
    }

    std::exception_ptr installPi(std::optional<fs::path> appExecutable) {
        auto s = surroundings();
        s.environment["HTTPS_PROXY"] = "http://proxy.test:3128";
        TestTask<void> task(io.get_executor(), AgentProgramInstaller::installPiProgram(home.path(), s, appExecutable));
        runUntil(io, [&] { return task.done(); });
        return task.error();
    }
};

TEST_F(PiFixture, NodeMustBeAtLeast22Point19) {
    struct Case {
        const char* version;
        bool accepted;
    };
    for (const Case c : {Case{"v22.18.3", false}, Case{"v22.19.0", true}, Case{"v23.0.0", true}, Case{"v24.1.2", true},
                         Case{"v22", false}, Case{"", false}, Case{"  v22.19.0\n", true}}) {
        SCOPED_TRACE(c.version);
        makeRuntime(c.version, 0);
        const auto error = installPi(bundle / "MacOS/Lumorra");
        if (c.accepted) {
            EXPECT_FALSE(error);
        } else {
            EXPECT_EQ(installFailure(error).which(), FailureCase::piNodeRequired);
        }
    }
    EXPECT_FALSE(AgentProgramInstaller::acceptsNodeVersion("22.19.0"));  // the first character is dropped
    EXPECT_TRUE(AgentProgramInstaller::acceptsNodeVersion("v22.x.19"));
    EXPECT_TRUE(AgentProgramInstaller::acceptsNodeVersion("v22..19"));
}

TEST_F(PiFixture, InstallCommandStatusesAndEnvironment) {
    for (const auto& [exit, expected] : std::vector<std::pair<int, AgentBridgeInstallFailure>>{
             {50, AgentBridgeInstallFailure(FailureCase::piNodeRequired)},
             {51, AgentBridgeInstallFailure(FailureCase::piNpmRequired)},
             {2, AgentBridgeInstallFailure::programFailed(2)}}) {
        SCOPED_TRACE(exit);
        makeRuntime("v22.19.0", exit);
        EXPECT_EQ(installFailure(installPi(bundle / "MacOS/Lumorra")), expected);
    }
    std::ifstream args(home.path() / "install-args");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(args), {}),
              (runtime / "cc-bridge/dist/cli.js").string() + " pi-program-install --home " + home.path().string() + "\n");
    std::ifstream envFile(home.path() / "install-env");
    const std::string env(std::istreambuf_iterator<char>(envFile), {});
    EXPECT_NE(env.find("PATH=" + (runtime / "bin").string() + ":/usr/bin:/bin\n"), std::string::npos);
    EXPECT_NE(env.find("CI=1\n"), std::string::npos);
    EXPECT_NE(env.find("TMPDIR=" + temporaryRoot.string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("HTTPS_PROXY=http://proxy.test:3128\n"), std::string::npos);
    EXPECT_EQ(env.find("LANG="), std::string::npos);
}

TEST_F(PiFixture, NoRuntimeOutsideABundle) {
    makeRuntime("v22.19.0", 0);
    for (const std::optional<fs::path>& executable :
         {std::optional<fs::path>(), std::optional<fs::path>("Lumorra.app/Contents/MacOS/Lumorra"),
          std::optional<fs::path>(home.path() / "bin/Lumorra")}) {
        EXPECT_EQ(installFailure(installPi(executable)).which(), FailureCase::runtimeMissing);
    }
    fs::remove(runtime / "bin/node");
    mackit::testing::makeLink(runtime / "bin/node", "/bin/true");  // leads outside the runtime
    EXPECT_EQ(installFailure(installPi(bundle / "MacOS/Lumorra")).which(), FailureCase::runtimeMissing);
}

// The script download against a loopback HTTPS server; the recipe's host is mapped to it.
struct DownloadFixture : ::testing::Test {
    static const lumorra::testing::CertificateChain& chain() {
        static const auto c = lumorra::testing::makeCertificateChain("install.lumorra.test");
        return c;
    }
    static lumorra::testing::LoopbackHttpServer::Options tls() {
        lumorra::testing::LoopbackHttpServer::Options options;
        options.tls = lumorra::testing::servedChain(chain().leaf, chain().intermediate);
        return options;
    }
    static lumorra::testing::ScriptedResponse answer(std::string body) {
        lumorra::testing::ScriptedResponse response;
        response.body = std::move(body);
        return response;
    }
    DownloadFixture() : server(tls()) {}

    std::string url(std::string_view path) const {
        return "https://install.lumorra.test:" + std::to_string(server.port()) + std::string(path);
    }
    core::NetworkOptions network() const {
        return lumorra::testing::pinnedLoopback(chain().root, {chain().leaf.spkiSha256}, {"install.lumorra.test"});
    }
    AgentProgramFetch fetch(const AgentProgramRecipe& recipe) {
        TestTask<AgentProgramFetch> task(io.get_executor(), AgentProgramInstaller::fetchScript(recipe, network()));
        runUntil(io, [&] { return task.done(); });
        return std::move(task.value());
    }

    boost::asio::io_context io;
    lumorra::testing::LoopbackHttpServer server;
};

TEST_F(DownloadFixture, BodyIsBoundedAtHalfAMebibyte) {
    const AgentProgramRecipe recipe{url("/install.sh"), "/bin/sh", "x", std::nullopt, {}};
    server.setResponse(answer(std::string(AgentProgramInstaller::kMaximumScriptBytes, 'a')));
    const auto fetched = fetch(recipe);
    EXPECT_EQ(fetched.body.size(), AgentProgramInstaller::kMaximumScriptBytes);
    EXPECT_EQ(fetched.response.httpStatus, 200);
    EXPECT_EQ(fetched.response.finalURL, recipe.url);

    server.setResponse(answer(std::string(AgentProgramInstaller::kMaximumScriptBytes + 1, 'a')));
    TestTask<AgentProgramFetch> tooLarge(io.get_executor(), AgentProgramInstaller::fetchScript(recipe, network()));
    runUntil(io, [&] { return tooLarge.done(); });
    EXPECT_EQ(installFailure(tooLarge.error()).which(), FailureCase::installerTooLarge);
}

TEST_F(DownloadFixture, RedirectIsFollowedOnlyBackToTheRecipeURL) {
    const AgentProgramRecipe recipe{url("/install.sh"), "/bin/sh", "x", std::nullopt, {}};
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto bounce = std::make_shared<std::atomic<bool>>(false);
    server.setResponder([this, answered, bounce](const lumorra::testing::RecordedRequest&) -> lumorra::testing::ScriptedResponse {
        const int n = (*answered)++;
        if (n == 0) {
            lumorra::testing::ScriptedResponse redirect;
            redirect.status = 302;
            redirect.headers = {{"Location", bounce->load() ? "/install.sh" : url("/elsewhere.sh")}};
            return redirect;
        }
        return answer("#!/bin/sh\nx\n");
    });
    // Elsewhere: not followed; the redirect is the final answer, which the recipe's test refuses.
    const auto refused = fetch(recipe);
    EXPECT_EQ(refused.response.httpStatus, 302);
    EXPECT_EQ(refused.response.finalURL, recipe.url);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_THROW(recipe.validate(refused.body, refused.response), AgentBridgeInstallFailure);

    // Back to exactly the recipe's URL (here written relative): followed.
    *answered = 0;
    *bounce = true;
    const auto followed = fetch(recipe);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(followed.response.httpStatus, 200);
    EXPECT_EQ(followed.response.finalURL, recipe.url);
    EXPECT_EQ(std::string(followed.body.begin(), followed.body.end()), "#!/bin/sh\nx\n");
}

}  // namespace
}  // namespace lumorra::mackit
