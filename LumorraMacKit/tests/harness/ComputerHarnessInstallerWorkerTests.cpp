/*
 * Exercises a worker that talks to a local runtime over a control socket, or over a loopback port
 * when it may fall back, and that manages the runtime's token, configuration and launch. Most
 * tests share a fixture: serve() sets up a scripted runtime under a temporary home, make() builds
 * a worker wired to the fixture's doubles, and served() runs a call while the runtime answers,
 * then stores its requests for checking. The doubles read fixture members when called, so a test
 * can change an answer between calls without building a new worker. The last test needs no fixture
 * and feeds connection tables as text to a static ownership check.
 */
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/harness/ComputerHarnessRuntimeError.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "tests/support/ScriptedRuntimeSocket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace lumorra::mackit;
using namespace lumorra::testing;
using Worker = ComputerHarnessInstallerWorker;
using Reply = ScriptedRuntimeSocket::Reply;

namespace {

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Expects a request whose headers are complete: the body starts four characters after the start of
// the first blank-line separator.
std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// Workers from make() hold callbacks that point back into the fixture, so a worker must not
// outlive the test that built it.
struct ComputerHarnessWorker : ::testing::Test {
    TemporaryHome home;
    std::filesystem::path harness = home.path() / ".lumorra" / "computer-harness";
    boost::asio::io_context serverIo;
    // Declared after serverIo, so it is destroyed before the io_context it was built on. Optional,
    // because some tests need the socket to be absent.
    std::optional<ScriptedRuntimeSocket> runtime;
    // Replaced by served() with everything the current runtime has recorded, so counts add up over
    // several served() calls until serve() installs another runtime.
    std::vector<std::string> requests;
    std::optional<std::string> localToken = std::string("local-1");
    // What a refresh hands back; empty until a test sets it.
    std::optional<std::string> refreshed;
    std::vector<std::string> refreshAsked;
    // The local port of each connected socket the ownership test was asked about.
    std::vector<std::uint16_t> ownershipAsked;
    // Starts as false, so a test has to opt in before a loopback connection counts as this user's.
    bool connectionIsOurs = false;
    ManualClock clock;

    // The token, refresh, ownership and clock operations are overwritten here, so setting those in
    // the argument has no effect. Others, such as loopbackPort, getJSON or launchctl, pass through
    // as given.
    Worker make(bool managesLaunchAgent, Worker::Operations operations = {}) {
        // Captures the fixture and not the token, so a later change to localToken is seen by a
        // worker that already exists.
        operations.localToken = [this] { return localToken; };
        operations.refreshLocalToken = [this](const std::string& rejected) {
            refreshAsked.push_back(rejected);
            return refreshed;
        };
        // The peer of the worker's client socket is the listener, so the recorded port is the one
        // connected to. It arrives in network byte order, hence ntohs.
        operations.loopbackConnectionIsOurs = [this](int connected) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            EXPECT_EQ(::getpeername(connected, reinterpret_cast<sockaddr*>(&peer), &size), 0);
            ownershipAsked.push_back(ntohs(peer.sin_port));
            return connectionIsOurs;
        };
        operations.clock = &clock;
        return Worker(ComputerHarnessWorkerBasis{home.path(), nullptr, std::nullopt, "machine-1", "/app",
                                                        managesLaunchAgent},
                      std::move(operations));
    }

    // Creates the directory first because the socket path lies inside it. Nothing is answered yet:
    // handlers run only while a thread is running serverIo.
    void serve(ScriptedRuntimeSocket::Script script) {
        std::filesystem::create_directories(harness);
        runtime.emplace(serverIo, harness / "control.sock", std::move(script));
    }

    // Runs `call` while the scripted runtime answers on a thread of its own; then its requests are kept.
    template <class Call>
    auto served(Call&& call) {
        // Without the guard, run() would return as soon as the io_context had no work left,
        // perhaps before the call had sent anything.
        auto guard = boost::asio::make_work_guard(serverIo);
        std::thread server([this] { serverIo.run(); });
        // The result is stored, so the callable must return a value; callers with nothing to
        // report return 0. It runs on the test's thread while the server thread answers.
        auto result = call();
        guard.reset();
        // Ends run() even if the runtime still has operations pending. Only after the join are the
        // requests read, so the two threads don't touch them at once.
        serverIo.stop();
        server.join();
        // A stopped io_context returns from run() at once, so without this a second served() call
        // in the same test would get no answers.
        serverIo.restart();
        if (runtime) requests = runtime->requests();
        return result;
    }
};

// The HTTP status survives a body that can't be used: "[1,2]" keeps 200 and "{oops" keeps 503,
// both without a body. Only a reply that isn't HTTP gives status 0.
TEST_F(ComputerHarnessWorker, AnswersBecomeAStatusAndAnObjectBodyOnly) {
    struct Case {
        std::string reply;
        int status;
        std::optional<nlohmann::json> body;
    };
    const std::vector<Case> cases = {
        {ScriptedRuntimeSocket::answer(204, ""), 204, std::nullopt},
        {ScriptedRuntimeSocket::answer(200, R"({"ok":true})"), 200, nlohmann::json{{"ok", true}}},
        {ScriptedRuntimeSocket::answer(200, "[1,2]"), 200, std::nullopt},
        {ScriptedRuntimeSocket::answer(503, "{oops"), 503, std::nullopt},
        {"not http at all\r\n\r\n", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        serve([&c](const std::string&) { return Reply{c.reply}; });
        Worker worker = make(false);
        const Worker::LocalResult result =
            served([&] { return worker.computerHarnessRequest("/state", "GET", std::nullopt, false, "t"); });
        EXPECT_EQ(result.first, c.status) << c.reply;
        EXPECT_EQ(result.second, c.body) << c.reply;
        // The script refers to this case, so the runtime is dropped before the case table goes out
        // of scope.
        runtime.reset();
    }
}

TEST_F(ComputerHarnessWorker, SendsTheTokenHeaderOnlyForATokenAndTheBodyAsJSON) {
    serve([](const std::string&) { return Reply{ScriptedRuntimeSocket::answer(200, "{}")}; });
    Worker worker = make(false);
    // Kept as raw bytes, since the worker takes an already encoded body; the two characters must
    // arrive unchanged.
    const std::vector<std::uint8_t> body{'{', '}'};
    served([&] {
        worker.computerHarnessRequest("/v2/notices?accountId=a%20b", "POST", body, false, "secret");
        // An empty token and no body: neither the token header nor Content-Type may appear on this
        // request.
        return worker.computerHarnessRequest("/health", "GET", std::nullopt, false, "");
    });
    ASSERT_EQ(requests.size(), 2u);
    // The query must arrive as written; encoding it again would turn "%20" into "%2520".
    EXPECT_EQ(ScriptedRuntimeSocket::target(requests[0]), "/v2/notices?accountId=a%20b");
    EXPECT_TRUE(requests[0].starts_with("POST "));
    EXPECT_EQ(ScriptedRuntimeSocket::header(requests[0], Worker::tokenHeader), "secret");
    EXPECT_EQ(ScriptedRuntimeSocket::header(requests[0], "Content-Type"), "application/json");
    EXPECT_EQ(bodyOf(requests[0]), "{}");
    EXPECT_TRUE(requests[1].starts_with("GET "));
    EXPECT_EQ(ScriptedRuntimeSocket::header(requests[1], Worker::tokenHeader), std::nullopt);
    EXPECT_EQ(ScriptedRuntimeSocket::header(requests[1], "Content-Type"), std::nullopt);
}

// The fallback's token goes only to a connection whose other end is this user's, asked once connected: a
// listener that took the port after an earlier look gets nothing.
TEST_F(ComputerHarnessWorker, WithoutASocketOnlyAConnectionToThisUsersListenerIsSentTo) {
    // serve() is not called, so no control socket exists and loopback is the only possible route.
    LoopbackHttpServer legacy;
    ScriptedResponse answer;
    answer.body = R"({"ok":true})";
    legacy.setResponse(answer);
    Worker::Operations operations;
    operations.loopbackPort = legacy.port();
    Worker worker = make(false, operations);
    // The fourth argument permits the loopback fallback. With false, the ownership callback isn't
    // even reached.
    EXPECT_EQ(worker.computerHarnessRequest("/state", "GET", std::nullopt, false, "t"), Worker::LocalResult(0, {}));
    EXPECT_TRUE(ownershipAsked.empty());
    // The double says the other end is another user's: connected, and nothing sent.
    EXPECT_EQ(worker.computerHarnessRequest("/state", "GET", std::nullopt, true, "t"), Worker::LocalResult(0, {}));
    EXPECT_EQ(ownershipAsked, std::vector<std::uint16_t>{legacy.port()});
    // The same worker sees the change, because its callback reads this member on each connection.
    connectionIsOurs = true;
    EXPECT_EQ(worker.computerHarnessRequest("/state", "GET", std::nullopt, true, "t"),
              Worker::LocalResult(200, nlohmann::json{{"ok", true}}));
    // One request from three calls: the first never connected and the second connected but sent
    // nothing, so the token reached the listener only once.
    ASSERT_EQ(legacy.requests().size(), 1u);
    EXPECT_EQ(legacy.requests()[0].header(Worker::tokenHeader), "t");
}

TEST_F(ComputerHarnessWorker, WithoutASocketTheRequestReachesThisUsersLoopbackListener) {
    LoopbackHttpServer legacy;
    ScriptedResponse answer;
    answer.body = R"({"ok":true})";
    legacy.setResponse(answer);
    Worker::Operations operations;
    operations.loopbackPort = legacy.port();
    // The real ownership test: this process's own listener at the other end.
    operations.loopbackConnectionIsOurs = Worker::loopbackConnectionOwnedByThisUser;
    operations.localToken = [] { return std::optional<std::string>("local-1"); };
    operations.clock = &clock;
    // Built directly because make() would replace the real ownership check with the fixture's
    // double.
    Worker worker(ComputerHarnessWorkerBasis{home.path(), nullptr, std::nullopt, "m", "/app", false}, operations);
    EXPECT_EQ(worker.computerHarnessRequestJSON("/state", "GET", std::nullopt, true),
              Worker::LocalResult(200, nlohmann::json{{"ok", true}}));
    // The earlier success doesn't carry over: without permission for the fallback the result is
    // again status 0, and the listener's count stays at one.
    EXPECT_EQ(worker.computerHarnessRequestJSON("/state", "GET", std::nullopt, false), Worker::LocalResult(0, {}));
    EXPECT_EQ(legacy.requests().size(), 1u);
}

TEST_F(ComputerHarnessWorker, ASilentRuntimeIsNotReachedOnceTheSecondHasPassed) {
    serve([](const std::string&) { return Reply{"", 0, true}; });
    Worker worker = make(false);
    // served() can't be used here. It would block in the request, while this thread has to stay
    // free to advance the clock that ends it.
    auto guard = boost::asio::make_work_guard(serverIo);
    std::thread server([this] { serverIo.run(); });
    std::optional<Worker::LocalResult> result;
    std::thread caller([&] { result = worker.computerHarnessRequest("/state", "GET", std::nullopt, false, "t"); });
    // Each of the request's waits is armed before it is sent; the runtime has it once it is recorded. A
    // request that never arms them fails here, and the advance still ends one that waits on the clock.
    EXPECT_TRUE(eventually([&] { return clock.pendingWaits() >= 2; }))
        << "the request armed " << clock.pendingWaits() << " of its 2 waits";
    clock.advance(Worker::requestLimit);
    // Joining first makes it safe to read result, which the caller thread writes.
    caller.join();
    guard.reset();
    serverIo.stop();
    server.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Worker::LocalResult(0, {}));
}

TEST_F(ComputerHarnessWorker, A401IsRetriedOnceAndOnlyWithAFreshToken) {
    // Accepts only "local-2". The fixture's localToken stays "local-1", so each call starts with a
    // rejected token.
    serve([](const std::string& request) {
        const bool fresh = ScriptedRuntimeSocket::header(request, Worker::tokenHeader) == "local-2";
        return Reply{ScriptedRuntimeSocket::answer(fresh ? 200 : 401, "{}")};
    });
    Worker worker = make(false);
    // The refresh returns the token that was just rejected, so a retry would be pointless: one
    // request, and the 401 is handed back.
    refreshed = "local-1";
    EXPECT_EQ(served([&] { return worker.computerHarnessRequestJSON("/state", "GET", std::nullopt, false); }).first,
              401);
    EXPECT_EQ(requests.size(), 1u);
    refreshed = "local-2";
    EXPECT_EQ(served([&] { return worker.computerHarnessRequestJSON("/state", "GET", std::nullopt, false); }).first,
              200);
    // One request from the first call plus two from the second, the 401 and its retry, since the
    // runtime keeps its record between served() calls.
    EXPECT_EQ(requests.size(), 3u);
    // One refresh per call, each naming the token that was rejected.
    EXPECT_EQ(refreshAsked, (std::vector<std::string>{"local-1", "local-1"}));
}

TEST_F(ComputerHarnessWorker, ReadinessNeedsAConnectedRuntimeOfThisMachineServingTheAccount) {
    // header.{"sub":"acct-1"}.signature
    const std::string token = "x.eyJzdWIiOiJhY2N0LTEifQ.y";
    // The baseline answers. Each failing case below changes a single input, so it shows that this
    // condition alone is enough to refuse readiness.
    const nlohmann::json connected = {{"ok", true}, {"protocolVersion", 2}, {"observation", "connected"}};
    const nlohmann::json ours = {{"ok", true}, {"machineId", "machine-1"}};
    struct Case {
        const char* name;
        nlohmann::json runtime;
        nlohmann::json state;
        std::string token;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"ready", connected, ours, token, true},
        {"another machine", connected, {{"ok", true}, {"machineId", "machine-2"}}, token, false},
        {"not connected", {{"ok", true}, {"protocolVersion", 2}, {"observation", "connecting"}}, ours, token, false},
        {"older protocol", {{"ok", true}, {"protocolVersion", 1}, {"observation", "connected"}}, ours, token, false},
        {"no account", connected, ours, "opaque", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        Worker::Operations operations;
        // Answers by URL and needs no socket. The notices address must carry both the account from
        // the token and this machine's id; anything else gets a 404.
        operations.getJSON = [&](const std::string& url) -> Worker::LocalResult {
            asked.push_back(url);
            if (url.ends_with("/v2/runtime")) return {200, c.runtime};
            if (url.ends_with("/state")) return {200, c.state};
            if (url.find("/v2/notices?accountId=acct-1&sourceDeviceId=machine-1") != std::string::npos) {
                return {200, nlohmann::json{{"ok", true}}};
            }
            return {404, std::nullopt};
        };
        Worker worker = make(false, operations);
        EXPECT_EQ(worker.runtimeReady(c.token), c.ready) << c.name;
        // An unmanaged worker doesn't compare releases, so it has no reason to ask for /health.
        for (const std::string& url : asked) EXPECT_EQ(url.find("/health"), std::string::npos) << c.name;
    }

    // A job this build manages must be of the bundle's release, which here is unknown.
    std::vector<std::string> asked;
    Worker::Operations operations;
    operations.getJSON = [&](const std::string& url) -> Worker::LocalResult {
        asked.push_back(url);
        return {200, nlohmann::json{{"ok", true}, {"runtimeRelease", std::string(64, 'a')}}};
    };
    Worker managed = make(true, operations);
    EXPECT_FALSE(managed.runtimeReady(token));
    // A single request shows that the check stops at the release and never goes on to /v2/runtime.
    // ASSERT protects the index on the next line.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].ends_with("/health"));
}

TEST_F(ComputerHarnessWorker, TheSameAccessTokenIsPostedOnceAndAFailureIsForgotten) {
    // Captured by reference and changed only between served() calls, when no server thread is
    // running.
    int status = 200;
    serve([&status](const std::string&) { return Reply{ScriptedRuntimeSocket::answer(status, "{}")}; });
    Worker worker = make(false);
    served([&] {
        worker.deliverAccessToken("access-1");
        // The token matches the one already delivered, so nothing is sent and the request count
        // stays at one.
        worker.deliverAccessToken("access-1");
        return 0;
    });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(ScriptedRuntimeSocket::target(requests[0]), "/account-token");
    EXPECT_EQ(bodyOf(requests[0]), R"({"token":"access-1"})");
    EXPECT_EQ(worker.deliveredToken(), "access-1");

    status = 500;
    served([&] {
        worker.deliverAccessToken("access-2");
        return 0;
    });
    // The failed post leaves no record at all, not even of "access-1", so a later delivery isn't
    // skipped as a repeat.
    EXPECT_EQ(worker.deliveredToken(), std::nullopt);
}

TEST_F(ComputerHarnessWorker, SignOutDropsTheAccountFromTheConfigurationAndPostsTheEmptyToken) {
    serve([](const std::string&) { return Reply{ScriptedRuntimeSocket::answer(200, "{}")}; });
    const std::filesystem::path config = harness / "config.json";
    const std::string original = R"({"accountId":"acct-1","machineId":"m-9","url":"https://cloud.example"})";
    // serve() has already created the directory. The temporary stream closes at the end of this
    // statement, so the text is on disk before a worker reads it.
    std::ofstream(config) << original;

    // A worker that doesn't manage the launch agent leaves both the file and the runtime alone at
    // sign-out.
    Worker unmanaged = make(false);
    served([&] {
        unmanaged.releaseIdentityAndSignOut();
        return 0;
    });
    EXPECT_EQ(readText(config), original);
    EXPECT_TRUE(requests.empty());

    Worker worker = make(true);
    served([&] {
        worker.releaseIdentityAndSignOut();
        return 0;
    });
    // Sorted keys, two-space indent, "/" escaped as the canonical writer does.
    EXPECT_EQ(readText(config), "{\n  \"machineId\": \"m-9\",\n  \"url\": \"https:\\/\\/cloud.example\"\n}\n");
    // The struct keyword is needed because a function of the same name hides the type.
    struct ::stat status {};
    ASSERT_EQ(::stat(config.c_str(), &status), 0);
    // The mask drops the file-type bits. The test wrote the file with default permissions, so
    // owner-only access has to come from the worker's rewrite.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(bodyOf(requests[0]), R"({"token":""})");
    // An empty string, not an empty optional: the sign-out counts as a delivered token.
    EXPECT_EQ(worker.deliveredToken(), "");
}

TEST_F(ComputerHarnessWorker, AnUnreadableConfigurationIsRewrittenWithTheDefaults) {
    std::filesystem::create_directories(harness);
    std::ofstream(harness / "config.json") << "{broken";
    Worker worker = make(true);
    // Passing the generation just read means the release is current and goes ahead.
    worker.releaseIdentity(worker.fence().read());
    // Compared as parsed JSON, so layout doesn't matter here. The machine id comes from the basis
    // given in make(), and no accountId is written.
    const nlohmann::json written = nlohmann::json::parse(readText(harness / "config.json"));
    EXPECT_EQ(written, (nlohmann::json{{"url", lumorra::protocol::RemoteControlPlaneEndpoints::primaryURL()},
                                       {"machineId", "machine-1"}}));
}

TEST_F(ComputerHarnessWorker, AReleaseOfAnOlderGenerationIsCancelled) {
    std::filesystem::create_directories(harness);
    const std::string original = R"({"accountId":"a","machineId":"m","url":"u"})";
    std::ofstream(harness / "config.json") << original;
    Worker worker = make(true);
    const std::uint64_t started = worker.fence().read();
    {
        // The generation is changed under the fence's lock, and the inner scope releases that lock
        // before releaseIdentity is called.
        const std::scoped_lock hold(worker.fence().lock);
        ++worker.fence().generation;
    }
    try {
        worker.releaseIdentity(started);
        ADD_FAILURE() << "released";
    } catch (const std::exception& error) {
        // The stale release must end as a cancellation, not as some other error, and must leave
        // the file untouched.
        EXPECT_TRUE(lumorra::core::isCancellation(error));
    }
    EXPECT_EQ(readText(harness / "config.json"), original);
}

TEST_F(ComputerHarnessWorker, LaunchAndCredentialFailuresAreRuntimeErrors) {
    Worker::Operations operations;
    // Two different exit codes show that the worker passes on the code it got: 3 for no arguments,
    // 5 otherwise.
    operations.launchctl = [](const std::vector<std::string>& arguments) { return arguments.empty() ? 3 : 5; };
    operations.rotateLocalTokenOnce = [] { return false; };
    Worker worker = make(true, operations);
    // Gives {0, ""} if nothing is thrown. An exception of another type isn't caught and fails the
    // test.
    const auto failure = [](const auto& call) -> std::pair<int, std::string> {
        try {
            call();
        } catch (const ComputerHarnessRuntimeError& error) {
            return {error.runtimeCode(), error.text()};
        }
        return {0, ""};
    };
    // The message names just the first argument, "bootstrap"; with an empty list, as in the next
    // check, "launchctl" takes its place.
    EXPECT_EQ(failure([&] { worker.requireLaunchctl({"bootstrap", "gui/1"}); }),
              (std::pair<int, std::string>{5, "Computer runtime launch failed (bootstrap, exit 5)."}));
    EXPECT_EQ(failure([&] { worker.requireLaunchctl({}); }),
              (std::pair<int, std::string>{3, "Computer runtime launch failed (launchctl, exit 3)."}));
    EXPECT_EQ(failure([&] { worker.rotateLocalTokenBeforeLaunch(); }),
              (std::pair<int, std::string>{4, "Computer runtime credential is unavailable; the existing launcher was kept."}));
}

// The entry of the connection's other end decides, by its own uid: the listener's, or anyone else's row
// for the same port, says nothing.
TEST(ComputerHarnessLoopbackOwner, TheOtherEndOfTheConnectionIsFoundByBothEnds) {
    // The layout of Linux's /proc/net/tcp, where addresses, ports and states are hexadecimal.
    const std::string heading = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
    // Only the two addresses, the state and the uid vary; the remaining columns are filler that
    // keeps the uid in its usual place.
    const auto row = [](const char* local, const char* remote, const char* state, unsigned uid) {
        return std::string("   0: ") + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " +
               std::to_string(uid) + "        0 1 1 0000000000000000 100 0 0 10 0\n";
    };
    // Named from this user's side of the connection: theirs is the listener's end, port 0x4953 or
    // 18771, and ours is the connecting end, port 0xD2A4 or 53924.
    const char* theirs = "0100007F:4953";
    const char* ours = "0100007F:D2A4";
    struct Case {
        std::string table;
        bool ours;
    };
    // A row counts when its local address is theirs, its remote address is ours, its uid is 1000
    // and its state is 01 (established) or 03 (handshake under way). Rows in state 0A (listening)
    // or 06 (time-wait) are refused, as is a remote port one higher, D2A5. A table with no
    // matching row gives false.
    const std::vector<Case> cases = {
        {heading + row(theirs, ours, "01", 1000), true},
        {heading + row(theirs, ours, "03", 1000), true},  // not yet taken by the other end
        {heading + row(theirs, ours, "01", 1001), false},
        // The listener this user owns, but the connection landed elsewhere.
        {heading + row(theirs, "00000000:0000", "0A", 1000) + row(theirs, ours, "01", 1001), false},
        {heading + row(theirs, "00000000:0000", "0A", 1000), false},
        // Our own end of the same connection is ours whoever listens.
        {heading + row(ours, theirs, "01", 1000), false},
        {heading + row(theirs, "0100007F:D2A5", "01", 1000), false},
        {heading + row(theirs, ours, "06", 1000), false},
        {heading, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Worker::tcpTableConnectionOwnedBy(c.table, theirs, ours, 1000), c.ours) << c.table;
}

}  // namespace
