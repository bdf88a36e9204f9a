// The server as the UI shell meets it: a real program over pipes.
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/server/NativeWire.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using lumorra::testing::ChildProcess;

namespace {

const std::string program = LUMORRA_NATIVE_PROGRAM;
const std::string testHost = LUMORRA_NATIVE_SERVER_TEST_HOST;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "output ends inside a line";
    return lines;
}

std::string unknownMethodLine(std::size_t size, int id) {
    const std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"no.such\",\"pad\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

TEST(NativeServerProcess, AnswersOnlyRequestsAndWritesNothingButProtocolLines) {
    ChildProcess server(program, {"--serve"});
    const std::string input = "\n"
                              "   \n"
                              "not json\n"
                              "{\"id\":1,\"method\":\"x\xff\"}\n" +  // repaired to U+FFFD, so a request
                              unknownMethodLine(65537, 2) + "\n" +  // dropped by the reader
                              unknownMethodLine(65536, 3) + "\r\n" +
                              "{\"id\":-7,\"method\":\"system.hello\"}\n"
                              "{\"id\":8,\"method\":\"x\"}";  // the last line, without a terminator
    ASSERT_TRUE(server.write(input));
    server.closeInput();
    EXPECT_EQ(splitLines(server.readOutputToEnd()),
              (std::vector<std::string>{"{\"error\":\"native_method_unknown\",\"id\":1}",
                                        "{\"error\":\"native_method_unknown\",\"id\":3}",
                                        "{\"id\":-7,\"result\":{\"build\":\"\",\"platform\":\"macos\","
                                        "\"productionKeychain\":false,\"protocol\":1,\"version\":\"0.0.0\"}}",
                                        "{\"error\":\"native_method_unknown\",\"id\":8}"}));
    EXPECT_EQ(server.readErrorToEnd(), "");
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, RequestsRunSideBySideAndEventsPrecedeTheirReply) {
    ChildProcess server(testHost, {});
    server.write("{\"id\":1,\"method\":\"test.wait\",\"params\":{\"n\":1}}\n"
                 "{\"id\":2,\"method\":\"test.echo\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":2,\"result\":{}}");

    server.write("{\"id\":3,\"method\":\"test.emit\",\"params\":{\"k\":\"v/w\"}}\n");
    EXPECT_EQ(server.readLine(), "{\"data\":{\"k\":\"v/w\"},\"event\":\"test.event\"}");
    EXPECT_EQ(server.readLine(), "{\"id\":3,\"result\":\"emitted\"}");

    server.write("{\"id\":4,\"method\":\"test.release\"}\n");
    std::set<std::string> replies{*server.readLine(), *server.readLine()};
    EXPECT_EQ(replies, (std::set<std::string>{"{\"id\":1,\"result\":{\"n\":1}}", "{\"id\":4,\"result\":null}"}));

    server.closeInput();
    EXPECT_EQ(server.readOutputToEnd(), "");
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, BridgeJobFailuresAreReportedAndTheShutdownsDecidesTheStatus) {
    const struct {
        const char* flag;
        const char* stderrText;
        int status;
    } cases[] = {
        {"--bridge-migration-fails", "bridge_job_migration_failed\n", 0},
        {"--bridge-shutdown-fails", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        ChildProcess server(testHost, {c.flag});
        server.write("{\"id\":1,\"method\":\"test.echo\"}\n");
        EXPECT_EQ(server.readLine(), "{\"id\":1,\"result\":{}}");  // serving goes on after a failed migration
        server.closeInput();
        EXPECT_EQ(server.readErrorToEnd(), c.stderrText);
        EXPECT_EQ(server.wait(), c.status);
    }
}

TEST(NativeServerProcess, AClosedOutputPipeDoesNotKillTheServer) {
    ChildProcess server(testHost, {});
    server.closeOutput();
    server.write("{\"id\":1,\"method\":\"test.echo\"}\n");
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

// The one test that waits the real grace.
TEST(NativeServerProcess, ARequestThatNeverEndsHoldsTheExitForTheGraceAndIsNotAnswered) {
    ChildProcess server(testHost, {});
    const auto start = std::chrono::steady_clock::now();
    server.write("{\"id\":1,\"method\":\"test.wait\"}\n");
    server.closeInput();
    EXPECT_EQ(server.readOutputToEnd(), "");
    EXPECT_EQ(server.wait(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(NativeServerProcess, HarnessPrepareOpensAppControlForTheTokensAccountAndReleaseClosesIt) {
    lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    const std::filesystem::path socket = home.path() / ".lumorra" / "app-control" / "app-control.sock";
    const auto isSocket = [&socket] {
        struct stat info {};
        return ::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    };

    // The payload names "acct-1"; the runtime itself cannot be prepared in this build.
    server.write(std::string(R"({"id":1,"method":"harness.prepare","params":{"token":"h.eyJzdWIiOiJhY2N0LTEifQ.s",)") +
                 R"("cloudURL":")" + lumorra::protocol::RemoteControlPlaneEndpoints::primaryURL() + "\"}}\n");
    EXPECT_EQ(server.readLine(),
              R"({"error":"harness_prepare_failed:ComputerHarnessUnavailableError.unavailable","id":1})");
    EXPECT_TRUE(isSocket());

    server.write("{\"id\":2,\"method\":\"harness.release\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":2,\"result\":null}");
    EXPECT_FALSE(isSocket());
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, TheBridgeMethodsAnswerFromTheProgram) {
    const lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    server.write("{\"id\":1,\"method\":\"bridge.inspect\"}\n"
                 "{\"id\":2,\"method\":\"bridge.install\",\"params\":{}}\n"
                 "{\"id\":3,\"method\":\"bridge.install\",\"params\":{\"engine\":\"codex\",\"token\":\"t\"}}\n"
                 "{\"id\":4,\"method\":\"bridge.updateSnapshot\"}\n"
                 "{\"id\":5,\"method\":\"bridge.disconnect\",\"params\":{\"engine\":\"codex\"}}\n");
    server.closeInput();
    std::map<int, nlohmann::json> replies;
    for (const std::string& line : splitLines(server.readOutputToEnd())) {
        const nlohmann::json reply = nlohmann::json::parse(line);
        if (reply.contains("event")) {
            EXPECT_EQ(reply, (nlohmann::json{{"event", "bridge.progress"},
                                             {"data", {{"engine", "codex"}, {"phase", "installing"}}}}));
            continue;
        }
        replies[reply.at("id").get<int>()] = reply;
    }
    ASSERT_EQ(replies.size(), 5u);
    ASSERT_TRUE(replies[1].contains("result"));
    EXPECT_EQ(replies[1]["result"].size(), 9u);
    EXPECT_EQ(replies[1]["result"]["claude"].size(), 7u);
    EXPECT_EQ(replies[2], (nlohmann::json{{"error", "bridge_engine_invalid"}, {"id", 2}}));
    // Through the service coordinator to the service manager, whose install finds no runtime in a program
    // outside any app bundle: refused and rolled back, with nothing of codex written.
    EXPECT_EQ(replies[3],
              (nlohmann::json{{"error", "bridge_install_failed:AgentBridgeInstallFailure.runtimeMissing"}, {"id", 3}}));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra/codex-bridge.json"));
    EXPECT_FALSE(std::filesystem::exists(
        home.path() / "Library/Application Support/Lumorra/Development/BridgeCredentials/codex/credential"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra/desktop-managed-engines.json"));
    EXPECT_EQ(replies[4], (nlohmann::json{{"id", 4}, {"result", nlohmann::json::object()}}));
    // A supervised engine's disconnect is the service manager's own, whose job operations are not built.
    EXPECT_EQ(replies[5],
              (nlohmann::json{{"error", "bridge_disconnect_failed:BridgeOwnerNotBuiltError.notBuilt"}, {"id", 5}}));
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, TheUpdateSnapshotAndLegacyRelaunchReachTheServiceManager) {
    const lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    const std::filesystem::path lock = home.path() / "Library/Application Support/Lumorra/AgentBridge/pending-adoption.lock";

    // No job runs a copy of the bridge runtime here.
    server.write("{\"id\":1,\"method\":\"bridge.updateSnapshot\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":1,\"result\":{}}");
    EXPECT_FALSE(std::filesystem::exists(lock));
    // The relaunch runs in the manager's adoption scope, then finds no exec-agent form to move to in
    // this build.
    server.write(R"({"id":2,"method":"bridge.relaunchIdleLegacy","params":{"grokConnected":true,"idle":["codex"],"busy":[]}})"
                 "\n");
    EXPECT_EQ(server.readLine(), "{\"id\":2,\"result\":null}");
    EXPECT_TRUE(std::filesystem::exists(lock));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library/LaunchAgents"));
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, TheShimAndCursorProgramMethodsAnswerFromTheProgram) {
    const lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    server.write("{\"id\":1,\"method\":\"cli.installShim\"}\n"
                 "{\"id\":2,\"method\":\"bridge.prepareProgram\",\"params\":{\"engine\":\"cursor\"}}\n");
    server.closeInput();
    std::map<int, nlohmann::json> replies;
    for (const std::string& line : splitLines(server.readOutputToEnd())) {
        const nlohmann::json reply = nlohmann::json::parse(line);
        if (!reply.contains("event")) replies[reply.at("id").get<int>()] = reply;
    }
    ASSERT_EQ(replies.size(), 2u);
    // The program does not run from "/Applications/", so no shim is written.
    EXPECT_EQ(replies[1], (nlohmann::json{{"id", 1}, {"result", "skip"}}));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra" / "bin"));
    // Cursor's own installer downloads from the placeholder publisher host, which does not resolve.
    ASSERT_TRUE(replies[2].contains("error")) << replies[2];
    EXPECT_TRUE(replies[2]["error"].get<std::string>().starts_with("bridge_prepareProgram_failed:URLError."))
        << replies[2];
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library/Application Support/Lumorra/CursorAgent"));
    EXPECT_EQ(server.wait(), 0);
}

// The program in a folder of its own, beside a launchctl that notes every call in "calls" there.
static std::string besideFakeLaunchctl(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "bin");
    const fs::path copy = root / "bin" / "LumorraNative";
    std::error_code error;
    fs::create_hard_link(program, copy, error);
    if (error) fs::copy_file(program, copy);
    std::ofstream(root / "bin" / "lumorra-launchctl") << "#!/bin/sh\necho \"$*\" >> \"" << (root / "calls").string()
                                                       << "\"\nexit 113\n";
    fs::permissions(root / "bin" / "lumorra-launchctl", fs::perms(0755));
    return copy.string();
}

// The replies to the three quit methods, by id.
static std::map<int, nlohmann::json> quitReplies(const std::string& server, const lumorra::testing::TemporaryHome& home,
                                                 const std::string& owns) {
    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"LUMORRA_APP_OWNS_BRIDGES", owns}};
    ChildProcess child(server, {"--serve"}, options);
    child.write("{\"id\":1,\"method\":\"bridge.quitImpact\"}\n"
                "{\"id\":2,\"method\":\"bridge.stopDesktopJobs\",\"params\":{\"timeoutMs\":500}}\n");
    std::map<int, nlohmann::json> replies;
    for (int i = 0; i < 2; ++i) {
        const auto line = child.readLine();
        if (!line) break;
        const nlohmann::json reply = nlohmann::json::parse(*line);
        replies[reply.at("id").get<int>()] = reply;
    }
    child.write("{\"id\":3,\"method\":\"bridge.cancelPreparedQuit\"}\n");
    if (const auto line = child.readLine()) replies[3] = nlohmann::json::parse(*line);
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    return replies;
}

// The network agent's legacy list in the app's own form: a job the app owns while the switch is on.
static void writeNetworkAgentList(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "Library/LaunchAgents");
    std::ofstream(home / "Library/LaunchAgents/ai.lumorra.network.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key>"
           "<string>ai.lumorra.network</string><key>ProgramArguments</key><array>"
           "<string>/Applications/Lumorra.app/Contents/MacOS/Lumorra</string><string>--network-agent</string>"
           "</array></dict></plist>\n";
}

TEST(NativeServerProcess, TheQuitMethodsTouchNoJobWhileTheAppDoesNotOwnThem) {
    const lumorra::testing::TemporaryHome home;
    const std::string server = besideFakeLaunchctl(home.path() / "app");
    writeNetworkAgentList(home.path());
    const auto replies = quitReplies(server, home, "0");
    EXPECT_EQ(replies.at(1), (nlohmann::json{{"id", 1}, {"result", {{"complete", false}, {"engines", nlohmann::json::array()}}}}));
    EXPECT_EQ(replies.at(2), (nlohmann::json{{"id", 2}, {"result", nullptr}}));
    EXPECT_EQ(replies.at(3), (nlohmann::json{{"id", 3}, {"result", nullptr}}));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "app" / "calls"));
}

TEST(NativeServerProcess, WithTheAppOwningItsBridgesAQuitInterruptsNothingBeforeTheMigration) {
    const lumorra::testing::TemporaryHome home;
    const std::string server = besideFakeLaunchctl(home.path() / "app");
    writeNetworkAgentList(home.path());
    const auto replies = quitReplies(server, home, "1");
    EXPECT_EQ(replies.at(1), (nlohmann::json{{"id", 1}, {"result", {{"complete", false}, {"engines", nlohmann::json::array()}}}}));
    // The stop asks launchd for the one job of the app's, which is not loaded: nothing to stop or bring back.
    EXPECT_EQ(replies.at(2), (nlohmann::json{{"id", 2}, {"result", nullptr}}));
    EXPECT_EQ(replies.at(3), (nlohmann::json{{"id", 3}, {"result", nullptr}}));
    std::ifstream calls(home.path() / "app" / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(calls, line);) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{"print gui/" + std::to_string(getuid()) + "/ai.lumorra.network"});
}
