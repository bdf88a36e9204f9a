#include "LumorraMacKit/bridges/CursorAgentCLIInstaller.h"

#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include "tests/bridges/support/AgentProgramFiles.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::runAdvancingUntil;
using lumorra::testing::runUntil;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using mackit::testing::makeLink;
using mackit::testing::makeProgram;
using mackit::testing::writeFile;
using Case = CursorAgentCLIInstallError::Case;

constexpr const char* kHost = "cursor.lumorra.test";
constexpr const char* kBase = "https://downloads.cursor.lumorra.test/";

// What the publisher's script must carry, then `body`.
std::string script(const std::string& body) {
    return "#!/usr/bin/env bash\n# fetches cursor-agent from " + std::string(kBase) + "\n" + body;
}

// Installs the program under $HOME, as the publisher's script does.
const std::string kInstalls =
    "mkdir -p \"$HOME/.local/bin\"\nprintf '#!/bin/sh\\n' > \"$HOME/.local/bin/cursor-agent\"\n"
    "chmod 755 \"$HOME/.local/bin/cursor-agent\"\n";

ScriptedResponse answer(std::string body, int status = 200) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

ScriptedResponse redirect(std::string location) {
    ScriptedResponse response;
    response.status = 302;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

Case installError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CursorAgentCLIInstallError& failure) {
        return failure.which();
    } catch (...) {
        ADD_FAILURE() << "not an install error: " << lumorra::testing::errorCode(error);
        return Case::processLaunchFailed;
    }
}

std::int32_t processFailedStatus(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CursorAgentCLIInstallError& failure) {
        EXPECT_EQ(failure.which(), Case::processFailed);
        return failure.exitCode();
    } catch (...) {
        ADD_FAILURE() << "not an install error: " << lumorra::testing::errorCode(error);
        return 0;
    }
}

// Gone, or a zombie waiting for its parent.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// The publisher's host (and its "www." name) and one other host, all served by one loopback server.
struct PublisherChain {
    lumorra::testing::Certificate root;
    lumorra::testing::Certificate leaf;
};
const PublisherChain& publisherChain() {
    static const PublisherChain chain = [] {
        lumorra::testing::CertificateSpec rootSpec;
        rootSpec.commonName = "Cursor Test Root";
        rootSpec.authority = true;
        PublisherChain made;
        made.root = lumorra::testing::makeCertificate(rootSpec);
        lumorra::testing::CertificateSpec leafSpec;
        leafSpec.commonName = kHost;
        leafSpec.hostNames = {kHost, std::string("www.") + kHost, "elsewhere.lumorra.test"};
        made.leaf = lumorra::testing::makeCertificate(leafSpec, &made.root);
        return made;
    }();
    return chain;
}

lumorra::testing::LoopbackHttpServer::Options served() {
    lumorra::testing::LoopbackHttpServer::Options options;
    options.tls = lumorra::testing::servedChain(publisherChain().leaf, publisherChain().root);
    return options;
}

struct CursorInstallerFixture : ::testing::Test {
    CursorInstallerFixture() : server(served()) { clock.attach(io); }

    std::string url(const std::string& host, std::string_view path, const char* scheme = "https") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(server.port()) + std::string(path);
    }

    CursorAgentCLIInstaller installer() {
        CursorAgentCLIInstaller::Options options;
        options.homeDirectory = userHome;
        options.applicationSupportDirectory = support;
        options.publisher = CursorAgentCLIInstaller::Publisher{kHost, url(kHost, "/install"), kBase};
        // The origin trust over the test's root; these hosts are not service hosts, so the verified
        // chain alone decides.
        core::NetworkOptions network = LumorraOrigin::networkOptions(LumorraOriginPolicy::production(), nullptr,
                                                                     false, {publisherChain().root.certificatePem});
        for (const std::string& host : {std::string(kHost), "www." + std::string(kHost), std::string("elsewhere.lumorra.test")}) {
            network.hostAddresses[host] = "127.0.0.1";
        }
        options.network = std::move(network);
        options.environment = [this](std::string_view name) -> std::optional<std::string> {
            const std::scoped_lock guard(chosenLock);
            if (name == "LUMORRA_CURSOR_AGENT_BIN" && chosen) return chosen->string();
            return std::nullopt;
        };
        options.clock = &clock;
        return CursorAgentCLIInstaller(std::move(options));
    }

    void choose(const fs::path& program) {
        const std::scoped_lock guard(chosenLock);
        chosen = program;
    }

    // Runs ensureInstalled to its end, children and downloads included.
    std::pair<std::optional<fs::path>, std::exception_ptr> ensure() {
        auto target = installer();
        TestTask<fs::path> task(io.get_executor(), target.ensureInstalled());
        runUntil(io, [&] { return task.done(); });
        if (task.error()) return {std::nullopt, task.error()};
        return {task.value(), nullptr};
    }

    fs::path privateHome() const { return support / "Lumorra/CursorAgent/home"; }
    fs::path privateProgram() const { return privateHome() / ".local/bin/cursor-agent"; }
    // The install scripts left in the private home.
    std::vector<std::string> scriptsLeft() const {
        std::vector<std::string> names;
        if (!fs::exists(privateHome())) return names;
        for (const auto& entry : fs::directory_iterator(privateHome())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".lumorra-cursor-install-")) names.push_back(name);
        }
        return names;
    }

    boost::asio::io_context io;
    ManualClock clock;
    lumorra::testing::TemporaryHome home;
    fs::path userHome = home.path() / "user";
    fs::path support = home.path() / "support";
    lumorra::testing::LoopbackHttpServer server;
    std::mutex chosenLock;
    std::optional<fs::path> chosen;
};

TEST_F(CursorInstallerFixture, AChosenOrUsableProgramIsReturnedWithoutADownload) {
    const fs::path picked = home.path() / "picked/cursor-agent";
    makeProgram(picked);
    choose(picked);
    EXPECT_EQ(ensure().first, picked);
    {
        const std::scoped_lock guard(chosenLock);
        chosen.reset();
    }

    // The user's own copy, also through a link.
    const fs::path own = userHome / ".local/bin/cursor-agent";
    makeProgram(own);
    EXPECT_EQ(ensure().first, own);
    fs::remove(own);
    makeLink(own, picked);
    EXPECT_EQ(installer().existingExecutable(), own);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(CursorInstallerFixture, ACopyOfAnotherUserOrNotExecutableGivesWayToThePrivateOne) {
    const fs::path own = userHome / ".local/bin/cursor-agent";
    EXPECT_EQ(installer().existingExecutable(), std::nullopt);
    makeProgram(privateProgram());

    writeFile(own, "#!/bin/sh\n", 0644);
    EXPECT_EQ(installer().existingExecutable(), privateProgram());

    fs::remove(own);
    if (::getuid() == 0) {
        makeProgram(own);
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    } else {
        makeLink(own, "/bin/sh");  // root's
    }
    EXPECT_EQ(installer().existingExecutable(), privateProgram());

    fs::remove(own);
    fs::create_directories(own);  // not a regular file
    EXPECT_EQ(installer().existingExecutable(), privateProgram());
}

TEST_F(CursorInstallerFixture, TheScriptRunsUnderThePrivateHomeAndIsRemoved) {
    // A redirect on the publisher's host and one to its "www." name are followed.
    const std::string body =
        script(kInstalls + "echo \"$HOME|$PATH|$NO_COLOR|$0\" > \"$HOME/seen\"\n"
                           "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 >> \"$HOME/seen\"\n"
                           "ps -o pgid= -p $$ | tr -d ' ' >> \"$HOME/seen\"\necho $$ >> \"$HOME/seen\"\n");
    const std::string padded = body + "#" + std::string(CursorAgentCLIInstaller::kMaximumScriptBytes - body.size() - 2, 'x') + "\n";
    ASSERT_EQ(padded.size(), CursorAgentCLIInstaller::kMaximumScriptBytes);
    server.setResponder([this, padded](const lumorra::testing::RecordedRequest& request) {
        if (request.target == "/install") return redirect("/moved");
        if (request.target == "/moved") return redirect(url("www." + std::string(kHost), "/final"));
        return answer(padded);
    });
    const auto [program, error] = ensure();
    ASSERT_FALSE(error) << lumorra::testing::errorCode(error);
    EXPECT_EQ(program, privateProgram());
    EXPECT_EQ(server.requests().size(), 3u);

    std::ifstream seen(privateHome() / "seen");
    std::vector<std::string> lines;
    for (std::string line; std::getline(seen, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    const std::string prefix = privateHome().string() + "|/usr/bin:/bin:/usr/sbin:/sbin|1|" + privateHome().string() +
                               "/.lumorra-cursor-install-";
    EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    const std::string uuid = lines[0].substr(prefix.size(), 36);
    EXPECT_EQ(uuid, core::Uuid::fromText(uuid)->upperText());
    EXPECT_TRUE(lines[0].ends_with(".sh"));
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "/dev/null");
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_EQ(lines[4], lines[5]);  // the script leads its own process group
    EXPECT_EQ(scriptsLeft(), std::vector<std::string>{});
    EXPECT_EQ(fs::status(privateHome()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(CursorInstallerFixture, AResponseThatFailsACheckWritesNothing) {
    const std::string good = script(kInstalls);
    ScriptedResponse chunked = answer(good + std::string(CursorAgentCLIInstaller::kMaximumScriptBytes, '#'));
    chunked.chunked = true;
    struct Check {
        const char* name;
        std::function<ScriptedResponse(const lumorra::testing::RecordedRequest&)> respond;
        Case expected;
        std::size_t requests;
    };
    const Check checks[] = {
        {"another host", [this](auto&) { return redirect(url("elsewhere.lumorra.test", "/install")); },
         Case::invalidInstallerResponse, 1},
        {"plain http", [this](auto&) { return redirect(url(kHost, "/install", "http")); }, Case::invalidInstallerResponse, 1},
        {"endless redirects", [](auto&) { return redirect("/install"); }, Case::invalidInstallerResponse, 6},
        {"not found", [good](auto&) { return answer(good, 404); }, Case::invalidInstallerResponse, 1},
        {"first line", [](auto&) { return answer("#!/bin/bash\n# cursor-agent https://downloads.cursor.lumorra.test/\n"); },
         Case::invalidInstallerResponse, 1},
        {"no program name", [](auto&) { return answer("#!/usr/bin/env bash\n# https://downloads.cursor.lumorra.test/\n"); },
         Case::invalidInstallerResponse, 1},
        {"no download base", [](auto&) { return answer("#!/usr/bin/env bash\n# cursor-agent https://cursor.lumorra.test/\n"); },
         Case::invalidInstallerResponse, 1},
        {"not UTF-8", [good](auto&) { return answer(good + "\xff\xfe\n"); }, Case::invalidInstallerResponse, 1},
        {"one byte too many", [good](auto&) {
             return answer(good + std::string(CursorAgentCLIInstaller::kMaximumScriptBytes + 1 - good.size(), '#'));
         }, Case::installerTooLarge, 1},
        {"too many, chunked", [chunked](auto&) { return chunked; }, Case::installerTooLarge, 1},
    };
    std::size_t before = 0;
    for (const Check& check : checks) {
        SCOPED_TRACE(check.name);
        server.setResponder(check.respond);
        const auto [program, error] = ensure();
        EXPECT_EQ(installError(error), check.expected);
        EXPECT_EQ(server.requests().size() - before, check.requests);
        before = server.requests().size();
        EXPECT_FALSE(fs::exists(support));
    }
}

TEST_F(CursorInstallerFixture, AProgramChosenDuringTheDownloadIsReturnedAndTheScriptNeverRuns) {
    const fs::path picked = home.path() / "picked/cursor-agent";
    makeProgram(picked);
    server.setResponder([this, picked](const lumorra::testing::RecordedRequest&) {
        choose(picked);
        return answer(script(kInstalls + "touch \"$HOME/ran\"\n"));
    });
    EXPECT_EQ(ensure().first, picked);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(support));
}

TEST_F(CursorInstallerFixture, AFailingScriptOrOneThatInstallsNothingFails) {
    server.setResponse(answer(script("exit 3\n")));
    EXPECT_EQ(processFailedStatus(ensure().second), 3);
    EXPECT_EQ(scriptsLeft(), std::vector<std::string>{});

    server.setResponse(answer(script("echo no program here\n")));
    EXPECT_EQ(installError(ensure().second), Case::executableMissing);
    EXPECT_EQ(scriptsLeft(), std::vector<std::string>{});
}

TEST_F(CursorInstallerFixture, AHangingScriptIsEndedWithItsGroupAfterThreeMinutes) {
    // The script notes SIGTERM and goes on; its background child dies of it.
    server.setResponse(answer(script("trap 'echo term > \"$HOME/term\"' TERM\nsleep 1000 &\necho $! > \"$HOME/child\"\n"
                                     ": > \"$HOME/ready\"\nwhile :; do sleep 0.05; done\n")));
    auto target = installer();
    TestTask<fs::path> task(io.get_executor(), target.ensureInstalled());
    runUntil(io, [&] { return fs::exists(privateHome() / "ready"); });
    const pid_t child = std::stoi(std::string(std::istreambuf_iterator<char>(std::ifstream(privateHome() / "child").rdbuf()), {}));
    clock.runUntilIdle();
    clock.advance(179s);
    EXPECT_FALSE(task.done());
    EXPECT_FALSE(fs::exists(privateHome() / "term"));

    clock.advance(1s);
    runUntil(io, [&] { return fs::exists(privateHome() / "term") && ended(child); });
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    clock.advance(2s);
    runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(processFailedStatus(task.error()), -1);
    EXPECT_EQ(scriptsLeft(), std::vector<std::string>{});
}

TEST_F(CursorInstallerFixture, ACancelledCallerFailsAsCancelledEvenWhenTheScriptThenExitsZero) {
    server.setResponse(answer(script(kInstalls + "trap 'exit 0' TERM\n: > \"$HOME/ready\"\nwhile :; do sleep 0.05; done\n")));
    auto target = installer();
    TestTask<fs::path> task(io.get_executor(), target.ensureInstalled());
    runUntil(io, [&] { return fs::exists(privateHome() / "ready"); });
    task.cancel();
    runAdvancingUntil(io, clock, [&] { return task.done(); });
    EXPECT_TRUE(core::isCancellation(task.error())) << lumorra::testing::errorCode(task.error());
    EXPECT_EQ(scriptsLeft(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(privateProgram()));  // it did install, but the caller is gone
}

}  // namespace
}  // namespace lumorra::mackit
