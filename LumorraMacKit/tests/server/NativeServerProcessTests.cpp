// The server as the UI shell meets it: a real program over pipes.
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraMacKit/server/NativeWire.h"
#include "LumorraPlatform/testing/bluetooth/FakeBluez.h"
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"
#include "LumorraPlatform/testing/system/PrivateBus.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "ring/protocol/RingCommands.h"
#include "ring/testing/audio/OpusRecording.h"
#include "ring/testing/device/RingRecordingFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

using lumorra::testing::ChildProcess;

namespace {

// The first program is run with "--serve"; the second offers the "test." methods and takes flags
// that make its bridge jobs fail.
const std::string program = LUMORRA_NATIVE_PROGRAM;
const std::string testHost = LUMORRA_NATIVE_SERVER_TEST_HOST;

// Splits strictly at newlines and demands that the text ends with one. For "a\nb" it returns just
// "a", and the expectation fails because start is 2 while the size is 3, so a reply cut off in the
// middle cannot pass unnoticed. Empty text gives an empty list.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "output ends inside a line";
    return lines;
}

// Builds a request of exactly `size` bytes, its terminator not counted, by padding an unused
// field. For id 3 and size 65536 the head takes 34 bytes and the tail 2, which leaves 65500 times
// 'x'. The size must be at least head plus tail, because the subtraction is unsigned and would
// wrap.
std::string unknownMethodLine(std::size_t size, int id) {
    const std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"no.such\",\"pad\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

TEST(NativeServerProcess, AnswersOnlyRequestsAndWritesNothingButProtocolLines) {
    ChildProcess server(program, {"--serve"});
    // The two padded lines sit on either side of the reader's limit: 65536 bytes are accepted, one
    // more is not. The accepted one ends in "\r\n", which shows that the carriage return does not
    // push it over the limit. The blank lines and the text that is not JSON get no reply of any
    // kind.
    const std::string input = "\n"
                              "   \n"
                              "not json\n"
                              "{\"id\":1,\"method\":\"x\xff\"}\n" +  // repaired to U+FFFD, so a request
                              unknownMethodLine(65537, 2) + "\n" +  // dropped by the reader
                              unknownMethodLine(65536, 3) + "\r\n" +
                              "{\"id\":-7,\"method\":\"system.hello\"}\n"
                              "{\"id\":8,\"method\":\"x\"}";  // the last line, without a terminator
    // An assertion, since the replies compared below mean nothing unless the whole input, more
    // than 131073 bytes, was delivered.
    ASSERT_TRUE(server.write(input));
    server.closeInput();
    // Compared as a list, so the order of the replies counts too: 1, 3, -7, 8. Id 2 is missing
    // because its line was too long, and the negative id comes back unchanged.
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
    // Request 1 stays open until "test.release" is called further down. If requests ran one after
    // another, the reply to 2 would never arrive and the read below would wait for it in vain.
    server.write("{\"id\":1,\"method\":\"test.wait\",\"params\":{\"n\":1}}\n"
                 "{\"id\":2,\"method\":\"test.echo\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":2,\"result\":{}}");

    server.write("{\"id\":3,\"method\":\"test.emit\",\"params\":{\"k\":\"v/w\"}}\n");
    // The event has to be read before the reply of the request that emitted it. The slash in "v/w"
    // also shows that slashes are written without an escape.
    EXPECT_EQ(server.readLine(), "{\"data\":{\"k\":\"v/w\"},\"event\":\"test.event\"}");
    EXPECT_EQ(server.readLine(), "{\"id\":3,\"result\":\"emitted\"}");

    server.write("{\"id\":4,\"method\":\"test.release\"}\n");
    // Releasing lets two requests finish at about the same time, and either reply may come first.
    // A set leaves that order open while both lines are still required.
    std::set<std::string> replies{*server.readLine(), *server.readLine()};
    EXPECT_EQ(replies, (std::set<std::string>{"{\"id\":1,\"result\":{\"n\":1}}", "{\"id\":4,\"result\":null}"}));

    server.closeInput();
    EXPECT_EQ(server.readOutputToEnd(), "");
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, BridgeJobFailuresAreReportedAndTheShutdownsDecidesTheStatus) {
    // The two failures differ in how they surface. A failed migration is told on standard error
    // and leaves the status at 0; a failed shutdown writes nothing there and turns the status into
    // 1.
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
        // Reading to the end waits until the server has closed its standard error, so the text
        // compared is complete, including whatever the shutdown might have added.
        EXPECT_EQ(server.readErrorToEnd(), c.stderrText);
        EXPECT_EQ(server.wait(), c.status);
    }
}

TEST(NativeServerProcess, AClosedOutputPipeDoesNotKillTheServer) {
    ChildProcess server(testHost, {});
    // Closed before the request is sent, so the reply is written to a pipe without a reader. Such
    // a write raises SIGPIPE, whose default action ends the process; exit status 0 proves that the
    // server outlives it.
    server.closeOutput();
    server.write("{\"id\":1,\"method\":\"test.echo\"}\n");
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

// The one test that waits the real grace.
TEST(NativeServerProcess, ARequestThatNeverEndsHoldsTheExitForTheGraceAndIsNotAnswered) {
    ChildProcess server(testHost, {});
    // Taken before the request is written, so the measured span covers the whole grace. The bound
    // at the end is a lower one: leaving before 10 s have passed fails, leaving later does not.
    const auto start = std::chrono::steady_clock::now();
    server.write("{\"id\":1,\"method\":\"test.wait\"}\n");
    server.closeInput();
    // Blocks until the server closes its output, which is where most of the grace is spent. Empty
    // output means that the unfinished request was dropped without an error reply.
    EXPECT_EQ(server.readOutputToEnd(), "");
    EXPECT_EQ(server.wait(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(NativeServerProcess, HarnessPrepareOpensAppControlForTheTokensAccountAndReleaseClosesIt) {
    lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    // The child gets a temporary folder as its home, so the socket and the other files it makes
    // land there, and the path below can be worked out from it.
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    const std::filesystem::path socket = home.path() / ".lumorra" / "app-control" / "app-control.sock";
    // Uses lstat, which does not follow a symbolic link, so a link that points at a socket does
    // not count. A missing file makes the call fail and gives false, which is what the check after
    // the release relies on.
    const auto isSocket = [&socket] {
        struct stat info {};
        return ::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    };

    // The payload names "acct-1"; this build only asks a running runtime, and none runs here.
    server.write(std::string(R"({"id":1,"method":"harness.prepare","params":{"token":"h.eyJzdWIiOiJhY2N0LTEifQ.s",)") +
                 R"("cloudURL":")" + lumorra::protocol::RemoteControlPlaneEndpoints::primaryURL() + "\"}}\n");
    EXPECT_EQ(server.readLine(),
              R"({"id":1,"result":{"changed":false}})");
    // Looked at once, without waiting: the socket has to exist by the time the reply is read. The
    // same holds in reverse for the release, whose reply may not come before the socket is gone.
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
    // The five requests are written in one go and the input is closed at once, so they may run
    // side by side. Their replies are therefore collected by id and not compared in order of
    // arrival.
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
            // Progress events may be mixed in with the replies. They are not required, but one
            // that does appear must be codex's "installing" phase, since the other install request
            // is refused for its missing engine.
            EXPECT_EQ(reply, (nlohmann::json{{"event", "bridge.progress"},
                                             {"data", {{"engine", "codex"}, {"phase", "installing"}}}}));
            continue;
        }
        replies[reply.at("id").get<int>()] = reply;
    }
    // Asserted before the lookups, because operator[] on the map would quietly add a null entry
    // for an id that was not answered.
    ASSERT_EQ(replies.size(), 5u);
    ASSERT_TRUE(replies[1].contains("result"));
    // The field counts pin the shape of the inspection reply, 9 at the top and 7 for one engine,
    // without pinning its values. Adding a field on the server side means changing these numbers.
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
    // The snapshot is an empty object and not null, so a caller can read it as a map with no
    // entries.
    EXPECT_EQ(replies[4], (nlohmann::json{{"id", 4}, {"result", nlohmann::json::object()}}));
    // A supervised engine's disconnect is the service manager's own: codex is neither managed nor one of
    // the official legacy launchers here.
    EXPECT_EQ(replies[5],
              (nlohmann::json{{"error", "bridge_disconnect_failed:AgentBridgeServiceError.lifecycleNotOwned"}, {"id", 5}}));
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, TheUpdateSnapshotAndLegacyRelaunchReachTheServiceManager) {
    const lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    // This file is the evidence of the test. Both replies say next to nothing, an empty object and
    // null, so the lock's absence after the first request and its presence after the second show
    // which of them entered the adoption scope.
    const std::filesystem::path lock = home.path() / "Library/Application Support/Lumorra/AgentBridge/pending-adoption.lock";

    // No job runs a copy of the bridge runtime here.
    server.write("{\"id\":1,\"method\":\"bridge.updateSnapshot\"}\n");
    // The reply is awaited before the next request goes out. With both sent together, the relaunch
    // could create the lock before its absence had been checked.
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
        // Events are passed over here; the two replies decide the test. They are kept by id, as
        // the quick shim answer and the slower program download may finish in either order.
        if (!reply.contains("event")) replies[reply.at("id").get<int>()] = reply;
    }
    ASSERT_EQ(replies.size(), 2u);
    // The program does not run from "/Applications/", so no shim is written.
    EXPECT_EQ(replies[1], (nlohmann::json{{"id", 1}, {"result", "skip"}}));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra" / "bin"));
    // Cursor's own installer downloads from the placeholder publisher host, which does not resolve.
    ASSERT_TRUE(replies[2].contains("error")) << replies[2];
    // The prefix alone is compared. Which error name follows "URLError." is left open, and the
    // reply is printed if the prefix does not match.
    EXPECT_TRUE(replies[2]["error"].get<std::string>().starts_with("bridge_prepareProgram_failed:URLError."))
        << replies[2];
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library/Application Support/Lumorra/CursorAgent"));
    EXPECT_EQ(server.wait(), 0);
}

// A launchctl that notes every call in "calls" beside its folder and answers 113 to all.
static const std::string kNothingLoaded = "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/../calls\"\nexit 113\n";

// The program in a folder of its own, beside the launchctl `script`.
static std::string besideFakeLaunchctl(const std::filesystem::path& root, const std::string& script = kNothingLoaded) {
    namespace fs = std::filesystem;
    // The program and its launchctl share root/bin, while the scripts write their notes one level
    // up, so the tests read them at root/calls.
    fs::create_directories(root / "bin");
    const fs::path copy = root / "bin" / "LumorraNative";
    std::error_code error;
    // A hard link avoids copying the program for each test. It cannot be made across file systems,
    // in which case the error is caught in `error` and a copy is made; a failure of that copy
    // throws.
    fs::create_hard_link(program, copy, error);
    if (error) fs::copy_file(program, copy);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script can be run.
    std::ofstream(root / "bin" / "lumorra-launchctl") << script;
    // A file made by a stream has no execute permission, and the script could not be started
    // without it.
    fs::permissions(root / "bin" / "lumorra-launchctl", fs::perms(0755));
    return copy.string();
}

// The replies to the three quit methods, by id.
static std::map<int, nlohmann::json> quitReplies(const std::string& server, const lumorra::testing::TemporaryHome& home,
                                                 const std::string& owns) {
    ChildProcess::Options options;
    options.home = home.path().string();
    // The switch the quit tests turn: "1" makes the app the owner of its bridge jobs, "0" leaves
    // them alone.
    options.environment = {{"LUMORRA_APP_OWNS_BRIDGES", owns}};
    ChildProcess child(server, {"--serve"}, options);
    child.write("{\"id\":1,\"method\":\"bridge.quitImpact\"}\n"
                "{\"id\":2,\"method\":\"bridge.stopDesktopJobs\",\"params\":{\"timeoutMs\":500}}\n");
    std::map<int, nlohmann::json> replies;
    // The first two replies may come in either order, so both are read before the cancel is sent;
    // it has to follow a finished stop to have a prepared quit to undo. If the output ends early
    // the loop stops, and the missing id makes the caller's at() throw.
    for (int i = 0; i < 2; ++i) {
        const auto line = child.readLine();
        if (!line) break;
        const nlohmann::json reply = nlohmann::json::parse(*line);
        replies[reply.at("id").get<int>()] = reply;
    }
    child.write("{\"id\":3,\"method\":\"bridge.cancelPreparedQuit\"}\n");
    // Filed under 3 without looking at its id: the earlier replies have been read, so the next
    // line is taken as the cancel's. The callers compare the whole reply, id included, and would
    // notice another message here.
    if (const auto line = child.readLine()) replies[3] = nlohmann::json::parse(*line);
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    return replies;
}

// A legacy list of the label in the app's own form: a job the app owns while the switch is on.
static void writeLegacyList(const std::filesystem::path& home, const std::string& label,
                            const std::vector<std::string>& arguments) {
    std::filesystem::create_directories(home / "Library/LaunchAgents");
    // The file is named after the label, and the same label goes into the list itself. The text is
    // inserted without XML escapes, so labels and arguments must not contain "&" or "<".
    std::ofstream list(home / "Library/LaunchAgents" / (label + ".plist"));
    list << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" << label
         << "</string><key>ProgramArguments</key><array>";
    for (const std::string& argument : arguments) list << "<string>" << argument << "</string>";
    list << "</array></dict></plist>\n";
}

// These argument lists serve twice: for the list on disk and for the job that the fake launchctl
// shows as loaded. Sharing them keeps the two in agreement.
static const std::vector<std::string> kNetworkAgent{"/Applications/Lumorra.app/Contents/MacOS/Lumorra", "--network-agent"};
static const std::vector<std::string> kKimiBridge{"/Applications/Lumorra.app/Contents/MacOS/Lumorra", "--exec-agent",
                                                  "kimi-bridge"};

static void writeNetworkAgentList(const std::filesystem::path& home) {
    writeLegacyList(home, "ai.lumorra.network", kNetworkAgent);
}

TEST(NativeServerProcess, SignOutSignInAndDisconnectReachTheServiceManager) {
    namespace fs = std::filesystem;
    const lumorra::testing::TemporaryHome home;
    const fs::path lumorra = home.path() / ".lumorra";
    fs::create_directories(lumorra);
    // The starting point is one managed engine whose configuration belongs to "user-1", the
    // account that the sign-out and the sign-in name below.
    std::ofstream(lumorra / "desktop-managed-engines.json") << R"({"engines":["codex"]})";
    std::ofstream(lumorra / "codex-bridge.json") << R"({"accountIdentifier":"user-1","token":"t","url":"wss://x"})";
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(besideFakeLaunchctl(home.path() / "app"), {"--serve"}, options);
    // Reads a whole file as it stands, newline included. A file that cannot be opened gives an
    // empty string, so the comparisons below also fail for a missing file.
    auto contents = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    server.write(R"({"id":1,"method":"bridge.signOut","params":{"accountIdentifier":"user-1"}})"
                 "\n");
    // Signing out reports the engines it took out of the managed set. Two files change with it:
    // the marker receives the account and a newline, and the managed list becomes empty.
    EXPECT_EQ(server.readLine(), R"({"id":1,"result":{"engines":["codex"]}})");
    EXPECT_EQ(contents(lumorra / "codex-signed-out"), "user-1\n");
    EXPECT_EQ(contents(lumorra / "desktop-managed-engines.json"), "{\"engines\":[]}\n");

    // Back in the managed set; no job answers launchd's print here, so the check keeps the marker.
    server.write(R"({"id":2,"method":"bridge.signIn","params":{"accountIdentifier":"user-1"}})"
                 "\n");
    // Codex is listed as failed although the managed set holds it again. The two are separate: the
    // set records what the app should run, the reply what was found running.
    EXPECT_EQ(server.readLine(), R"({"id":2,"result":{"engines":[],"failed":["codex"]}})");
    EXPECT_EQ(contents(lumorra / "desktop-managed-engines.json"), "{\"engines\":[\"codex\"]}\n");
    EXPECT_TRUE(fs::exists(lumorra / "codex-signed-out"));

    server.write(R"({"id":3,"method":"bridge.disconnect","params":{"engine":"codex"}})"
                 "\n");
    EXPECT_EQ(server.readLine(), R"({"id":3,"result":null})");
    const std::string marker = contents(lumorra / "codex-explicitly-disconnected");
    // The size and the ending fit a UTC time in the form YYYY-MM-DDTHH:MM:SSZ, which has 20
    // characters, plus a newline. The time itself changes with each run and is not compared.
    EXPECT_EQ(marker.size(), 21u) << marker;
    EXPECT_TRUE(marker.ends_with("Z\n")) << marker;
    // The repair pass of the sign-in gave it this computer's account device id, which stays.
    nlohmann::json config = nlohmann::json::parse(contents(lumorra / "codex-bridge.json"));
    EXPECT_TRUE(config["accountDeviceId"].get<std::string>().starts_with("computer-")) << config;
    // The device id differs between computers, so it is checked by its prefix and then removed.
    // What remains must be the url alone, which proves that the disconnect took the account
    // identifier and the token out of the configuration.
    config.erase("accountDeviceId");
    EXPECT_EQ(config, (nlohmann::json{{"url", "wss://x"}}));
    EXPECT_EQ(contents(lumorra / "desktop-managed-engines.json"), "{\"engines\":[]}\n");
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, TheQuitMethodsTouchNoJobWhileTheAppDoesNotOwnThem) {
    const lumorra::testing::TemporaryHome home;
    const std::string server = besideFakeLaunchctl(home.path() / "app");
    // The list gives the app a job it could touch. Without it, an absence of launchctl calls would
    // prove nothing about the switch.
    writeNetworkAgentList(home.path());
    const auto replies = quitReplies(server, home, "0");
    // "complete" is false here and true in the test with the switch on, so an empty engine list
    // alone does not tell a caller that nothing would be interrupted.
    EXPECT_EQ(replies.at(1), (nlohmann::json{{"id", 1}, {"result", {{"complete", false}, {"engines", nlohmann::json::array()}}}}));
    EXPECT_EQ(replies.at(2), (nlohmann::json{{"id", 2}, {"result", nullptr}}));
    EXPECT_EQ(replies.at(3), (nlohmann::json{{"id", 3}, {"result", nullptr}}));
    // The fake creates this file on its first call, so its absence means launchctl was not run at
    // all, neither at start nor for the quit methods nor on exit.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "app" / "calls"));
}

// Gives the lines without their newlines. A file that is missing gives an empty list, so a
// launchctl that was not called reads as no calls.
static std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(NativeServerProcess, WithTheAppOwningItsBridgesAQuitInterruptsNothingWhenNoJobRuns) {
    const lumorra::testing::TemporaryHome home;
    const std::string server = besideFakeLaunchctl(home.path() / "app");
    writeNetworkAgentList(home.path());
    const auto replies = quitReplies(server, home, "1");
    // Migrated at start: every agent could be asked, none has a list of its own.
    EXPECT_EQ(replies.at(1), (nlohmann::json{{"id", 1}, {"result", {{"complete", true}, {"engines", nlohmann::json::array()}}}}));
    // The stop asks launchd for the one job of the app's, which is not loaded: nothing to stop or bring back.
    EXPECT_EQ(replies.at(2), (nlohmann::json{{"id", 2}, {"result", nullptr}}));
    EXPECT_EQ(replies.at(3), (nlohmann::json{{"id", 3}, {"result", nullptr}}));
    // The network agent's list moved under its job, unasked; the prepared and the final stop each looked.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library/LaunchAgents/ai.lumorra.network.plist"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".lumorra/desktop-bridge-jobs/ai.lumorra.network.plist"));
    // Launchd's name for a job in a user's session, for example "gui/1000/ai.lumorra.network" for
    // user id 1000. The id is asked for at run time because the server builds the same name for
    // whoever runs the tests.
    const std::string print = "print gui/" + std::to_string(getuid()) + "/ai.lumorra.network";
    // The complete list of calls: two questions and no "bootout", so a job that is not loaded is
    // not told to stop.
    EXPECT_EQ(linesOf(home.path() / "app" / "calls"), (std::vector<std::string>{print, print}));
}

// A launchctl over "loaded/<label>" files beside its folder, each the text "print" shows of a loaded job:
// "bootout" removes the file unless "<label>.stays" is there too. Every call is noted in "calls".
static const std::string kLoadedJobs = R"sh(#!/bin/sh
root="$(dirname "$0")/.."
echo "$*" >> "$root/calls"
label="${2##*/}"
case "$1" in
  print) [ -f "$root/loaded/$label" ] || exit 113; cat "$root/loaded/$label"; exit 0 ;;
  bootout) [ -e "$root/loaded/$label.stays" ] || rm -f "$root/loaded/$label"; exit 0 ;;
esac
exit 0
)sh";

// Makes the fake launchctl treat `label` as a loaded job. The script cuts its argument after the
// last slash, so "gui/1000/ai.lumorra.network" leads to the file "loaded/ai.lumorra.network", and
// the file name must be the bare label.
static void loadJob(const std::filesystem::path& root, const std::string& label, const std::filesystem::path& source,
                    const std::vector<std::string>& arguments) {
    std::filesystem::create_directories(root / "loaded");
    std::ofstream job(root / "loaded" / label);
    // Follows the layout of launchctl's own output: the list the job came from, its arguments one
    // to a line, and a process id that marks it as running. The source has to be the path of the
    // list written for the same label if the two are to match.
    job << "gui/" << getuid() << "/" << label << " = {\n\tpath = " << source.string() << "\n\targuments = {\n";
    for (const std::string& argument : arguments) job << "\t\t" << argument << "\n";
    job << "\t}\n\tpid = 4242\n}\n";
}

TEST(NativeServerProcess, TheAppsJobsMoveAtStartAndStopWhenInputCloses) {
    const lumorra::testing::TemporaryHome home;
    const std::filesystem::path root = home.path() / "app";
    const std::string server = besideFakeLaunchctl(root, kLoadedJobs);
    const std::filesystem::path agents = home.path() / "Library/LaunchAgents";
    const std::filesystem::path owned = home.path() / ".lumorra/desktop-bridge-jobs";
    // Two jobs that the migration treats differently: the bridge is stopped before its list moves,
    // the network agent keeps running. Both start with their list in LaunchAgents and a loaded job
    // that points to it.
    writeLegacyList(home.path(), "ai.lumorra.kimi-bridge", kKimiBridge);
    loadJob(root, "ai.lumorra.kimi-bridge", agents / "ai.lumorra.kimi-bridge.plist", kKimiBridge);
    writeNetworkAgentList(home.path());
    loadJob(root, "ai.lumorra.network", agents / "ai.lumorra.network.plist", kNetworkAgent);

    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"LUMORRA_APP_OWNS_BRIDGES", "1"}};
    ChildProcess child(server, {"--serve"}, options);
    // The first answer comes after the migration.
    child.write("{\"id\":1,\"method\":\"system.hello\"}\n");
    ASSERT_TRUE(child.readLine());
    // The expected calls follow from the fake's state. The first print finds the job, bootout
    // deletes its file, and the later prints answer 113, which tells the server that the job is
    // gone. The network agent does not appear in them.
    const std::string kimi = "gui/" + std::to_string(getuid()) + "/ai.lumorra.kimi-bridge";
    const std::string network = "gui/" + std::to_string(getuid()) + "/ai.lumorra.network";
    // The bridge job stopped before its list moved; the network agent's list moved under its running job.
    EXPECT_EQ(linesOf(root / "calls"),
              (std::vector<std::string>{"print " + kimi, "bootout " + kimi, "print " + kimi, "print " + kimi}));
    EXPECT_TRUE(std::filesystem::exists(owned / "ai.lumorra.kimi-bridge.plist"));
    EXPECT_TRUE(std::filesystem::exists(owned / "ai.lumorra.network.plist"));
    EXPECT_FALSE(std::filesystem::exists(agents / "ai.lumorra.kimi-bridge.plist"));
    EXPECT_FALSE(std::filesystem::exists(agents / "ai.lumorra.network.plist"));
    // Its list has moved, yet the job is still loaded: the migration must not interrupt the
    // network agent.
    EXPECT_TRUE(std::filesystem::exists(root / "loaded/ai.lumorra.network"));

    // Clears the notes of the migration, so that the counts below cover the shutdown alone. The
    // place matters: after the first answer, when the migration is over, and before the input
    // closes, which starts the stop.
    std::filesystem::remove(root / "calls");
    child.closeInput();
    EXPECT_EQ(child.readErrorToEnd(), "");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "loaded/ai.lumorra.network"));
    const auto calls = linesOf(root / "calls");
    // One bootout in total, and it is the network agent's; the bridge job was already stopped at
    // start. The prints are left uncounted, since how often the server looks while it waits is not
    // part of this test.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "bootout " + network), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("bootout"); }), 1);
}

TEST(NativeServerProcess, AJobThatStaysListedMakesTheExitFailAtTheStopsDeadline) {
    const lumorra::testing::TemporaryHome home;
    const std::filesystem::path root = home.path() / "app";
    const std::string server = besideFakeLaunchctl(root, kLoadedJobs);
    writeNetworkAgentList(home.path());
    loadJob(root, "ai.lumorra.network", home.path() / "Library/LaunchAgents/ai.lumorra.network.plist", kNetworkAgent);
    // With this file present the fake's bootout reports success but keeps the job, so later prints
    // go on showing it as loaded.
    std::ofstream(root / "loaded/ai.lumorra.network.stays").close();

    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"LUMORRA_APP_OWNS_BRIDGES", "1"}};
    ChildProcess child(server, {"--serve"}, options);
    const auto start = std::chrono::steady_clock::now();
    // No request is sent: closing the input is enough to start the final stop, whose failure
    // becomes exit status 1.
    child.closeInput();
    EXPECT_EQ(child.wait(), 1);
    // The final stop gives up at its 6 s deadline, not after launchctl's own 30 s wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const auto calls = linesOf(root / "calls");
    // One request to stop is made and not repeated while the job stays listed. The file checked
    // next confirms that the job really was still there at the end.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "bootout gui/" + std::to_string(getuid()) + "/ai.lumorra.network"), 1);
    EXPECT_TRUE(std::filesystem::exists(root / "loaded/ai.lumorra.network"));
}

// The reply to the request `id`, the events before it skipped.
static nlohmann::json replyTo(ChildProcess& child, int id) {
    // Reads until the id turns up, dropping events and replies to other requests on the way, so
    // calls have to be made in the order in which the replies are expected. If the output ends
    // first, the null returned matches none of the expected replies.
    while (const auto line = child.readLine()) {
        const nlohmann::json reply = nlohmann::json::parse(*line);
        if (reply.contains("id") && reply["id"] == id) return reply;
    }
    return nullptr;
}

TEST(NativeServerProcess, TheRefreshRunsTheRepairPassAndAnUpdateOfADisconnectedEngineIsUnavailable) {
    namespace fs = std::filesystem;
    const lumorra::testing::TemporaryHome home;
    const std::string server = besideFakeLaunchctl(home.path() / "app");
    const fs::path lumorra = home.path() / ".lumorra";
    fs::create_directories(lumorra);
    // Three files set the scene: codex is in the managed list, its configuration has an empty
    // device id for the repair pass to fill, and the marker says that it was explicitly
    // disconnected.
    std::ofstream(lumorra / "desktop-managed-engines.json") << R"({"engines":["codex"]})" << "\n";
    std::ofstream(lumorra / "codex-bridge.json") << R"({"accountDeviceId":"","bridgeId":"bridge-x"})";
    std::ofstream(lumorra / "codex-explicitly-disconnected").close();

    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess child(server, {"--serve"}, options);
    // The pass carries this computer's id into codex's configuration, owing codex a restart, and then
    // finds no runtime in a program outside any app bundle.
    child.write(R"({"id":1,"method":"bridge.refresh","params":{"adoptLegacy":false}})" "\n");
    // The refresh ends in an error, but what it did before that point stays. The configuration and
    // the restart marker are read after this reply, so the pass has finished with them.
    EXPECT_EQ(replyTo(child, 1),
              (nlohmann::json{{"error", "bridge_refresh_failed:AgentBridgeServiceError.bundledRuntimeMissing"}, {"id", 1}}));
    std::ifstream config(lumorra / "codex-bridge.json");
    const nlohmann::json moved = nlohmann::json::parse(config);
    EXPECT_TRUE(moved.value("accountDeviceId", "").starts_with("computer-")) << moved;
    // The repair changes the device id and has to leave the other keys of the configuration as
    // they were.
    EXPECT_EQ(moved["bridgeId"], "bridge-x");
    std::ifstream marker(lumorra / "desktop-codex-restart-debt", std::ios::binary);
    // Compared byte for byte: the file holds the reason for the restart that is owed, followed by
    // a newline.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "identity-update\n");

    child.write(R"({"id":2,"method":"bridge.prepareUpdate","params":{"engine":"codex","target":")" + std::string(64, 'a') +
                R"(","account":"user-1"}})" "\n");
    // The engine is known and managed, yet the disconnect marker from the setup remains, so the
    // update is answered as unavailable.
    EXPECT_EQ(replyTo(child, 2),
              (nlohmann::json{{"error", "bridge_prepareUpdate_failed:AgentBridgeUpdateError.unavailable"}, {"id", 2}}));
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
}

TEST(NativeServerProcess, RuntimeReadyIsTrueInThisDevelopmentBuildWithoutAskingTheRuntime) {
    const lumorra::testing::TemporaryHome home;
    // A configured runtime whose socket is no runtime: a production build would answer false.
    const auto harness = home.path() / ".lumorra" / "computer-harness";
    std::filesystem::create_directories(harness);
    std::ofstream(harness / "config.json") << "{}";
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    server.write("{\"id\":1,\"method\":\"update.runtimeReady\"}\n");
    server.closeInput();
    // The complete output is compared, so the single reply must be true and no event may accompany
    // it.
    EXPECT_EQ(splitLines(server.readOutputToEnd()), std::vector<std::string>{"{\"id\":1,\"result\":true}"});
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, TheNetworkMethodsAnswerFromTheProgram) {
    const lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    ChildProcess server(program, {"--serve"}, options);
    server.write("{\"id\":1,\"method\":\"network.pathStatus\"}\n");
    // The first path may be told as an event before the reply.
    std::optional<nlohmann::json> reply;
    // Ends with the first message that is not an event. If the server closes its output before
    // that, the loop ends as well and `reply` stays empty, which the assertion below reports.
    while (const auto line = server.readLine()) {
        const nlohmann::json message = nlohmann::json::parse(*line);
        if (message.contains("event")) {
            EXPECT_EQ(message["event"], "network.pathChanged") << *line;
            continue;
        }
        reply = message;
        break;
    }
    ASSERT_TRUE(reply.has_value());
    const nlohmann::json& snapshot = (*reply)["result"];
    // The kind depends on the network of the computer that runs the test, so any of the known
    // names is accepted. For the same reason "expensive" is checked by type and not by value.
    const std::set<std::string> kinds{"wifi", "ethernet", "cellular", "metered", "unknown"};
    EXPECT_TRUE(kinds.contains(snapshot.value("kind", ""))) << *reply;
    EXPECT_TRUE(snapshot["expensive"].is_boolean()) << *reply;
    EXPECT_EQ(snapshot["constrained"], false) << *reply;
    // Exactly "kind", "expensive" and "constrained"; a further field would have to be added here.
    EXPECT_EQ(snapshot.size(), 3u) << *reply;

    // This build runs outside "/Applications/": signing in maintains nothing.
    server.write("{\"id\":2,\"method\":\"network.setSignedIn\",\"params\":{}}\n"
                 "{\"id\":3,\"method\":\"network.setSignedIn\",\"params\":{\"signedIn\":true}}\n"
                 "{\"id\":4,\"method\":\"network.setSignedIn\",\"params\":{\"signedIn\":false}}\n");
    server.closeInput();
    std::vector<std::string> answers;
    for (const std::string& line : splitLines(server.readOutputToEnd())) {
        // A text search is enough to leave out path events, because none of the three expected
        // answers contains "event" in quotes. The answers themselves are compared in the order of
        // their requests: a missing flag is refused, while true and false are both accepted.
        if (line.find("\"event\"") == std::string::npos) answers.push_back(line);
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"{\"error\":\"network_signed_in_invalid\",\"id\":2}",
                                                 "{\"id\":3,\"result\":{\"maintain\":false}}",
                                                 "{\"id\":4,\"result\":{\"maintain\":false}}"}));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library/LaunchAgents"));
    EXPECT_EQ(server.wait(), 0);
}

TEST(NativeServerProcess, WithoutBluezOnTheSystemBusTheRingIsUnavailableAndNothingConnects) {
    if (!lumorra::testing::PrivateBus::available())
        LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed (package dbus-daemon); the ring's bus test needs it");
    const lumorra::testing::TemporaryHome home;
    // The order of these declarations matters. Objects are destroyed in reverse, so the server
    // goes first, then the fake on the bus, then the bus itself, and last the folder that the bus
    // was given.
    const lumorra::testing::PrivateBus bus(home.temporaryRoot());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon printed no address";
    // On the bus but owning no name and listing no adapter: anything sent to BlueZ would be recorded here.
    lumorra::testing::FakeBluez bluez(bus.address(), {.ownName = false, .withAdapter = false});
    ASSERT_TRUE(bluez.ok());

    ChildProcess::Options options;
    options.home = home.path().string();
    // Sends the program's system bus connection to the private bus, so neither a real BlueZ nor a
    // real adapter can influence the result.
    options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}};
    ChildProcess server(program, {"--serve"}, options);
    const std::string account = "0f6a3c1e-5b7d-4e2a-9c8b-1d2e3f4a5b6c";
    server.write(R"({"id":1,"method":"ring.configure","params":{"account":")" + account + R"("}})" "\n" +
                 R"({"id":2,"method":"ring.scan","params":{"enabled":true,"account":")" + account + R"("}})" "\n");

    std::vector<nlohmann::json> messages;
    bool scanAnswered = false, unavailableAfterScan = false;
    while (!unavailableAfterScan) {
        const auto line = server.readLine();
        ASSERT_TRUE(line.has_value()) << "no \"bluetoothUnavailable\" state after the scan";
        messages.push_back(nlohmann::json::parse(*line));
        const nlohmann::json& message = messages.back();
        // Events have no id and read as 0 here, which matches none of the requests.
        if (message.value("id", 0) == 2) {
            ASSERT_TRUE(message.contains("result")) << *line;
            scanAnswered = true;
        }
        // The scan's own state or a later one: either way the state the program shows once scanning.
        if (message.value("event", "") == "ring.state" && message["data"].value("scanning", false))
            unavailableAfterScan = message["data"].value("state", "") == "bluetoothUnavailable";
    }

    // An explicit connect then has no central to reach: no session starts and BlueZ is never asked.
    const std::string peripheral = "6B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9";
    // The connect stands between two status requests. The first must report the unavailable state,
    // the second an empty connection, which shows that the explicit connect did not open a
    // session.
    server.write(R"({"id":3,"method":"ring.status","params":{"account":")" + account + R"("}})" "\n" +
                 R"({"id":4,"method":"ring.connect","params":{"explicit":true,"peripheral":")" + peripheral +
                 R"(","account":")" + account + R"("}})" "\n" +
                 R"({"id":5,"method":"ring.status","params":{"account":")" + account + R"("}})" "\n");
    server.closeInput();
    // Appended to the messages read earlier, so the search for "ring.authorize" below covers the
    // whole run and not just its end.
    for (const std::string& line : splitLines(server.readOutputToEnd())) messages.push_back(nlohmann::json::parse(line));
    EXPECT_EQ(server.wait(), 0);

    EXPECT_TRUE(scanAnswered);
    std::map<int, nlohmann::json> replies;
    for (const nlohmann::json& message : messages) {
        EXPECT_NE(message.value("event", ""), "ring.authorize") << message.dump();
        if (message.contains("id")) replies[message["id"].get<int>()] = message;
    }
    for (const int id : {1, 3, 4, 5}) ASSERT_TRUE(replies[id].contains("result")) << id << " " << replies[id].dump();
    EXPECT_EQ(replies[1]["result"]["account"], account) << replies[1].dump();
    EXPECT_EQ(replies[3]["result"]["state"], "bluetoothUnavailable") << replies[3].dump();
    EXPECT_EQ(replies[5]["result"]["connection"], "") << replies[5].dump();
    // The calls are read after this, and after the server has exited, so a late one from the
    // program would be among them.
    bluez.sync();
    // rfind with position 0 can match at the start of the text alone, so a result of 0 means that
    // the call begins with "Connect".
    for (const std::string& call : bluez.calls()) EXPECT_NE(call.rfind("Connect", 0), 0u) << call;
}

TEST(NativeServerProcess, ARingSessionRunsFromTheScanToTheInsertedTranscriptsDeliveryResult) {
    using lumorra::testing::FakeRing;
    namespace RingProtocol = lumorra::ring::RingProtocol;
    namespace devicetest = lumorra::ring::devicetest;
    if (!lumorra::testing::PrivateBus::available())
        LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed (package dbus-daemon); the ring's bus test needs it");
    const lumorra::testing::TemporaryHome home;
    const lumorra::testing::PrivateBus bus(home.temporaryRoot());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon printed no address";
    lumorra::testing::FakeBluez bluez(bus.address());
    ASSERT_TRUE(bluez.ok());
    // A notification carries at most the MTU less 3 bytes, here 182. The audio below is sent with
    // at most 100 bytes of data in each fragment.
    bluez.setMtu(185);
    // Protocol 3, unclaimed, hardware 01AB020304050607, endpoint 2; a pairing value with a nonce.
    const std::vector<std::uint8_t> info{0x03, 0x00, 0x01, 0xAB, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x02};
    std::vector<std::uint8_t> pairing{0x01, 0x01, 0x34, 0x12};
    // Adds the 16 bytes C0 to CF after the four leading ones. They return as the nonce "c0c1...cf"
    // in the authorization request, and again in the first command written to the ring.
    for (std::uint8_t i = 0; i < 16; ++i) pairing.push_back(static_cast<std::uint8_t>(0xC0 + i));
    const std::string device = bluez.addDevice("C0:FF:EE:00:00:01", "Lumorra Ring", FakeRing::kService,
                                               {{FakeRing::kCtrl, {}},
                                                {FakeRing::kEvt, {}},
                                                {FakeRing::kAudio, {}},
                                                {FakeRing::kInfo, info},
                                                {FakeRing::kPairing, pairing},
                                                {FakeRing::kHealth, {}}});

    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}};
    ChildProcess server(program, {"--serve"}, options);
    const std::string account = "0f6a3c1e-5b7d-4e2a-9c8b-1d2e3f4a5b6c";
    server.write(R"({"id":1,"method":"ring.configure","params":{"account":")" + account + R"("}})" "\n" +
                 R"({"id":2,"method":"ring.scan","params":{"enabled":true,"account":")" + account + R"("}})" "\n");

    // Reads lines until `found` holds for one, keeping the replies by id.
    std::map<int, nlohmann::json> replies;
    // Each call goes on where the last one stopped, and events it passes over are lost, so the
    // waits below have to follow the order in which the server speaks. Replies survive in the map,
    // which is filled before `found` is asked and therefore holds the matching message too. No
    // value means that the output ended.
    const auto readUntil = [&](const auto& found) -> std::optional<nlohmann::json> {
        while (const auto line = server.readLine()) {
            nlohmann::json message = nlohmann::json::parse(*line);
            if (message.contains("id")) replies[message["id"].get<int>()] = message;
            if (found(message)) return message;
        }
        return std::nullopt;
    };
    const auto listed = readUntil([](const nlohmann::json& message) {
        // The event name is tested first, so "data" is looked into for state messages alone;
        // replies do not have it.
        return message.value("event", "") == "ring.state" && !message["data"]["devices"].empty();
    });
    ASSERT_TRUE(listed.has_value()) << "the scan never listed the ring";
    const nlohmann::json found = (*listed)["data"]["devices"];
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0]["name"], "Lumorra Ring") << found.dump();
    // The program's own name for the ring is taken from the scan and handed back in the connect
    // request, so the test makes no assumption about how it is formed.
    const std::string peripheral = found[0]["id"].get<std::string>();

    server.write(R"({"id":3,"method":"ring.connect","params":{"explicit":true,"peripheral":")" + peripheral +
                 R"(","account":")" + account + R"("}})" "\n");
    const auto asked = readUntil([](const nlohmann::json& message) { return message.value("event", "") == "ring.authorize"; });
    ASSERT_TRUE(asked.has_value()) << "no ring.authorize";
    nlohmann::json request = (*asked)["data"];
    const std::string connection = request.value("connection", "");
    EXPECT_EQ(request["account"], account);
    EXPECT_TRUE(lumorra::core::Uuid::fromText(connection).has_value()) << request.dump();
    EXPECT_TRUE(request["epoch"].is_string()) << request.dump();
    // These three were checked one by one above: the account by value, the connection as a UUID,
    // the epoch as a string. With them removed, the rest can be compared as a whole, which also
    // catches an unexpected field.
    for (const char* key : {"account", "connection", "epoch"}) request.erase(key);
    EXPECT_EQ(request, (nlohmann::json{{"hardwareId", "01AB020304050607"},
                                       {"claimed", false},
                                       {"explicit", true},
                                       {"known", false},
                                       {"nonce", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"},
                                       {"repair", false}}));
    // The replies to the configure, scan and connect requests were stored while waiting for the
    // event, so the connect has to be answered before the authorization is asked for.
    for (const int id : {1, 2, 3}) EXPECT_TRUE(replies[id].contains("result")) << id << " " << replies[id].dump();

    // Authorized with the nonce in upper case: the ring is bound under it and told to start.
    server.write(R"({"id":4,"method":"ring.authorize","params":{"account":")" + account + R"(","connection":")" +
                 connection + R"(","nonce":"C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF"}})" "\n");
    const auto authorized = readUntil([](const nlohmann::json& message) { return message.value("id", 0) == 4; });
    ASSERT_TRUE(authorized.has_value());
    EXPECT_EQ((*authorized)["result"]["state"], "ready") << authorized->dump();
    // The control writes as hex, in order; the start commands follow the reply, so they are waited for.
    const std::string write = std::string("WriteValue ") + FakeRing::kCtrl + " ";
    // Picks the hex text out of the recorded control writes, from behind the characteristic to the
    // next space. If no space follows, find returns npos and substr takes the rest of the call.
    // The list is built afresh each time, so it grows as the server writes.
    const auto controlWrites = [&] {
        std::vector<std::string> written;
        for (const std::string& call : bluez.calls())
            if (call.starts_with(write)) written.push_back(call.substr(write.size(), call.find(' ', write.size()) - write.size()));
        return written;
    };
    std::vector<std::string> written;
    // Waits for "06", the last of the start commands checked below. The outcome is not tested
    // here: if it does not arrive in time, the expectations that follow fail and print what was
    // written.
    lumorra::testing::eventually([&] {
        written = controlWrites();
        return std::find(written.begin(), written.end(), "06") != written.end();
    });
    const std::vector<std::string> calls = bluez.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Connect " + device), calls.end());
    ASSERT_FALSE(written.empty());
    // The first write has to be the command 0a followed by the 16 nonce bytes in their original
    // order, ahead of any start command.
    EXPECT_TRUE(written[0].starts_with("0ac0c1c2c3c4c5c6c7c8c9cacbcccdcecf")) << written[0];
    const auto at = [&](const std::string& command) { return std::find(written.begin(), written.end(), command); };
    // A command that was not written gives the end of the list. As "06" must be found and the
    // others must stand before it, this one expression proves that the three are present and in
    // order.
    EXPECT_TRUE(at("2000") < at("0501") && at("0501") < at("06") && at("06") != written.end())
        << ::testing::PrintToString(written);

    // The route the program wrote to the ring (01 and five little-endian words): a recording started under
    // it is the program's own.
    std::optional<RingProtocol::RouteSnapshot> route;
    lumorra::testing::eventually([&] {
        for (const std::string& hex : controlWrites()) {
            const auto bytes = lumorra::core::hexDecode(hex);
            // A route is recognized by its length and first byte: 1 + 5 * 4 = 21 bytes beginning
            // with 01. Other commands and text that is not hex are skipped.
            if (!bytes || bytes->size() != 21 || (*bytes)[0] != 0x01) continue;
            // Word i begins at byte 1 + 4 * i, so the five start at 1, 5, 9, 13 and 17, and the
            // last ends with the command.
            const auto word = [&](std::size_t i) { return devicetest::getU32(*bytes, 1 + 4 * i); };
            // Later matches overwrite earlier ones, so the newest route written so far is used.
            // The start and seal events below carry it back to the program.
            route = RingProtocol::RouteSnapshot{word(0), word(1), word(2), word(3), word(4)};
        }
        return route.has_value();
    });
    ASSERT_TRUE(route.has_value()) << ::testing::PrintToString(controlWrites());
    ASSERT_NE(route->contextToken, 0u);

    // A live recording: its start, 40 Opus packets in chunks of 256 bytes, each chunk notified in fragments
    // of 100 bytes, then its seal.
    lumorra::ring::audiotest::OpusRecording opus;
    // One object supplies the chunks, their hashes and the totals, so the fragments, the seal and
    // the delivery result at the end describe the same recording.
    const devicetest::RecordingChunks recording(devicetest::recordingId(1), opus.records(40));
    const std::string id = recording.recordingId().hex();
    bluez.notify(FakeRing::kEvt, devicetest::startedEvent(recording.id, *route));
    for (const auto& chunk : recording.chunks) {
        // A chunk of 256 bytes goes out as fragments at 0, 100 and 200 with 100, 100 and 56 bytes.
        // The minimum below keeps the last one inside the chunk.
        for (std::size_t position = 0; position < chunk.data.size(); position += 100) {
            const auto from = chunk.data.begin() + static_cast<std::ptrdiff_t>(position);
            const auto to = chunk.data.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.data.size(), position + 100));
            // Every fragment names its chunk, its position in it and the chunk's full size, which
            // tells the receiver when a chunk is complete.
            bluez.notify(FakeRing::kAudio,
                         FakeRing::audioFragment(recording.id, chunk.index, chunk.offset, chunk.hash,
                                                 static_cast<std::uint16_t>(position),
                                                 static_cast<std::uint16_t>(chunk.data.size()), {from, to}));
        }
    }
    // Sent after the last fragment. It gives the length, packet count and hash of the whole
    // recording, against which the received audio can be checked.
    bluez.notify(FakeRing::kEvt, devicetest::sealedEvent(recording.id, recording.length(), recording.count(),
                                                         recording.hash, 1, *route));

    std::vector<std::string> stream;
    std::size_t pcm = 0;
    // The predicate does more than look for the end: it sees each message once and gathers the
    // stream on the way. Events of other kinds, such as states, are passed over. A cancel ends the
    // wait too, so a rejected recording fails at the comparison below without waiting for more
    // output.
    const auto ended = readUntil([&](const nlohmann::json& message) {
        const std::string event = message.value("event", "");
        if (event != "ring.begin" && event != "ring.audio" && event != "ring.release" && event != "ring.end" &&
            event != "ring.cancel")
            return false;
        EXPECT_EQ(message["data"]["id"], id) << message.dump();
        // Repeats in a row are noted once, since the number of audio events is not fixed. The
        // order still counts: audio after the release would add another entry and fail the
        // comparison.
        if (stream.empty() || stream.back() != event) stream.push_back(event);
        // Text that is not valid Base64 counts as no bytes, which makes the total come out too
        // small.
        if (event == "ring.audio")
            pcm += lumorra::core::base64Decode(message["data"]["pcmBase64"].get<std::string>()).value_or(
                       std::vector<std::uint8_t>{}).size();
        return event == "ring.end" || event == "ring.cancel";
    });
    ASSERT_TRUE(ended.has_value()) << "the recording never ended";
    EXPECT_EQ(stream, (std::vector<std::string>{"ring.begin", "ring.audio", "ring.release", "ring.end"}));
    EXPECT_EQ((*ended)["data"]["live"], true);
    // 40 packets of 640 bytes make 25600. A lost packet lowers the sum and one decoded twice
    // raises it.
    EXPECT_EQ(pcm, 40u * 640u) << "every packet decoded once";

    // The shell's transcript is inserted: the ring hears the delivery result with inserted set.
    server.write(R"({"id":5,"method":"ring.transcript","params":{"account":")" + account + R"(","id":")" + id +
                 R"(","text":"hello ring"}})" "\n" +
                 R"({"id":6,"method":"ring.prepareInsertion","params":{"account":")" + account + R"(","id":")" +
                 id + R"("}})" "\n");
    const auto prepared = readUntil([](const nlohmann::json& message) { return message.value("id", 0) == 6; });
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(replies[5].contains("result")) << replies[5].dump();
    ASSERT_TRUE(prepared->contains("result")) << prepared->dump();
    EXPECT_EQ((*prepared)["result"]["text"], "hello ring");
    // The value is handed back in the finish request, tying the reported outcome to this prepared
    // insertion.
    const std::string placement = (*prepared)["result"].value("placement", "");
    server.write(R"({"id":7,"method":"ring.finishInsertion","params":{"account":")" + account + R"(","id":")" + id +
                 R"(","placement":")" + placement + R"(","outcome":"inserted"}})" "\n");
    const auto finished = readUntil([](const nlohmann::json& message) { return message.value("id", 0) == 7; });
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(finished->contains("result")) << finished->dump();

    const std::string result = lumorra::core::hexEncode(
        RingProtocol::deliveryResult(recording.recordingId(), recording.length(), recording.hash, true));
    // The expected command comes from the protocol code that the program may share, so its first
    // and last byte are pinned here as well: 24 for the command and 01 for inserted.
    ASSERT_EQ(result.substr(0, 2), "24");
    ASSERT_EQ(result.substr(result.size() - 2), "01");
    // The write to the ring may come after the reply to the finish request, so it is polled for.
    // The complete command is compared, and with it the recording's id, length and hash.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        written = controlWrites();
        return std::find(written.begin(), written.end(), result) != written.end();
    })) << ::testing::PrintToString(written);

    server.closeInput();
    // Takes in whatever the server still writes while it shuts down, so that it cannot block on a
    // full pipe before it exits.
    server.readOutputToEnd();
    EXPECT_EQ(server.wait(), 0);
}
