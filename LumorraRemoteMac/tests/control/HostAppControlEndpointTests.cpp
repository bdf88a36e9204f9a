/*
 * Drives a control socket endpoint through activation, account switches, refused requests and
 * failed starts. The fixture creates the endpoint over a temporary home, with a factory that
 * records each coordinator it makes and whether the socket file was present at that moment. Tests
 * run the endpoint's coroutines with run(), which pumps the runtime and the manual clock until
 * they finish, and then talk to the socket through a client with ask().
 */
#include "LumorraRemoteMac/control/HostAppControlEndpoint.h"

#include "tests/appcontrol/HostAppControlCoordinatorFixture.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "support/ControlSocketClient.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Client = lumorra::testing::ControlSocketClient;

class RecordingDiag final : public HostDiagLog {
public:
    void log(std::string_view message) override {
        std::scoped_lock lock(mutex);
        lines.emplace_back(message);
    }
    // Guards lines inside log(); the tests read lines directly, once the operation that logs has
    // finished.
    std::mutex mutex;
    std::vector<std::string> lines;
};

class HostAppControlEndpointTest : public ::testing::Test {
protected:
    // Stops a live server while the runtime, clock and home still exist, because this body runs
    // before the members are destroyed. A test that ends before makeEndpoint() leaves the pointer
    // null, hence the check.
    ~HostAppControlEndpointTest() override {
        if (endpoint) run(endpoint->deactivate());
        clock.runUntilIdle();
    }

    // The argument is the path the endpoint gets, while the factory looks at the path member; the
    // two differ in the test that passes no path. The factory captures this, so it must not be
    // called after the fixture is gone.
    void makeEndpoint(std::optional<fs::path> at) {
        endpoint = HostAppControlEndpoint::create(
            runtime.main(), runtime.workers(), std::move(at), verifier,
            [this] {
                // What the new coordinator's server will find: the old socket must be gone by now.
                socketPresentAtCreation.push_back(fs::exists(fs::symlink_status(*path)));
                auto made = HostAppControlCoordinator::create(runtime.main(), std::make_shared<apptest::FakeBackend>(),
                                                              nullptr, true,
                                                              std::make_shared<apptest::FakeHumanSignals>(), nullptr);
                coordinators.push_back(made);
                return made;
            },
            diag);
    }

    template <class T>
    T run(core::asio::awaitable<T> op) {
        // The coroutine is moved into the task, and value() is read once done() holds.
        lumorra::testing::TestTask<T> task(runtime.main(), std::move(op));
        lumorra::testing::pumpUntil(runtime, clock, [&] { return task.done(); });
        return task.value();
    }
    // Not a template, so overload resolution prefers it for awaitable<void>. It wraps the
    // operation in a coroutine that returns std::monostate, which gives TestTask a value type to
    // hold.
    void run(core::asio::awaitable<void> op) {
        // The operation goes in as a parameter, which the coroutine frame stores. A capture would
        // live in the lambda object, a temporary that is gone before the coroutine finishes.
        lumorra::testing::TestTask<std::monostate> task(runtime.main(), [](auto op) -> core::asio::awaitable<std::monostate> {
            co_await std::move(op);
            co_return std::monostate{};
        }(std::move(op)));
        lumorra::testing::pumpUntil(runtime, clock, [&] { return task.done(); });
        ASSERT_TRUE(task.succeeded());
    }

    // Sends one request and waits for its reply; "EOF" when the connection ends first.
    json ask(Client& client, const json& request) {
        client.sendFrame(request.dump());
        std::optional<std::string> frame;
        lumorra::testing::pumpUntil(runtime, clock, [&] {
            client.poll();
            frame = client.nextFrame();
            // The frame is looked at before the end of the connection, so a reply that came just
            // before the close still counts.
            return frame || client.ended();
        });
        return frame ? json::parse(*frame) : json("EOF");
    }
    static json hello(const std::string& id = "h") { return {{"v", 1}, {"id", id}, {"op", "app_hello"}}; }

    // Lists the targets and begins "s1" on the first; the begin's reply.
    json beginSession(Client& client) {
        // The begin needs a target id handed out by this listing, so this request comes first. The
        // session id is chosen here and used again by captureSession().
        const json listed = ask(client, {{"v", 1}, {"id", "t"}, {"op", "app_targets"}});
        return ask(client, {{"v", 1},
                            {"id", "b"},
                            {"op", "app_begin"},
                            {"sessionId", "s1"},
                            {"targetId", listed["targets"][0]["targetId"]}});
    }
    // Names the session that beginSession() started, so its reply tells a test whether that
    // session is still there.
    json captureSession(Client& client) {
        return ask(client, {{"v", 1}, {"id", "c"}, {"op", "app_capture"}, {"sessionId", "s1"}});
    }

    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<lumorra::testing::ScriptedVerifier> verifier = std::make_shared<lumorra::testing::ScriptedVerifier>();
    std::shared_ptr<RecordingDiag> diag = std::make_shared<RecordingDiag>();
    // Initialised from home, which therefore has to be declared above it.
    std::optional<fs::path> path = HostAppControlEndpoint::socketPath(home.path());
    std::vector<bool> socketPresentAtCreation;
    std::vector<std::shared_ptr<HostAppControlCoordinator>> coordinators;
    std::shared_ptr<HostAppControlEndpoint> endpoint;
};

TEST_F(HostAppControlEndpointTest, TheSameAccountKeepsItsServerAndSessions) {
    makeEndpoint(path);
    ASSERT_TRUE(run(endpoint->activate("acct-1")));
    Client client(*path);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(beginSession(client)["ok"], true);

    EXPECT_TRUE(run(endpoint->activate("acct-1")));
    // One coordinator means that the second activation restarted nothing; the capture on the old
    // connection then shows that the session lives on.
    EXPECT_EQ(coordinators.size(), 1u);
    EXPECT_EQ(endpoint->activeAccount(), "acct-1");
    EXPECT_EQ(captureSession(client)["ok"], true);
}

TEST_F(HostAppControlEndpointTest, ASwitchEndsTheOldAccountBeforeTheNewSocketBinds) {
    makeEndpoint(path);
    ASSERT_TRUE(run(endpoint->activate("acct-1")));
    Client old(*path);
    ASSERT_EQ(beginSession(old)["ok"], true);

    EXPECT_TRUE(run(endpoint->activate("acct-2")));
    EXPECT_EQ(endpoint->activeAccount(), "acct-2");
    // One entry per activation. The second false is the one that matters: the old socket file was
    // already gone when the coordinator for acct-2 was made.
    EXPECT_EQ(socketPresentAtCreation, (std::vector<bool>{false, false}));
    // The old client gets no error reply; its connection is closed.
    EXPECT_EQ(captureSession(old), json("EOF"));

    Client fresh(*path);
    EXPECT_EQ(ask(fresh, hello())["ok"], true);
}

TEST_F(HostAppControlEndpointTest, OperationsRunInCallOrderAndADeactivateAfterAStartLeavesNothing) {
    makeEndpoint(path);
    run(endpoint->deactivate());  // inactive: nothing happens
    EXPECT_TRUE(coordinators.empty());

    // Neither activation is waited for before deactivate() is called, so the three operations
    // overlap. In call order they start acct-1, switch to acct-2 and then stop.
    lumorra::testing::TestTask<bool> starting(runtime.main(), endpoint->activate("acct-1"));
    lumorra::testing::TestTask<bool> switching(runtime.main(), endpoint->activate("acct-2"));
    run(endpoint->deactivate());
    lumorra::testing::pumpUntil(runtime, clock, [&] { return starting.done() && switching.done(); });
    // Each activation reports its own success, even though the deactivate behind them leaves no
    // account active.
    EXPECT_TRUE(starting.value());
    EXPECT_TRUE(switching.value());
    EXPECT_EQ(coordinators.size(), 2u);
    EXPECT_EQ(endpoint->activeAccount(), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(*path)));
}

TEST_F(HostAppControlEndpointTest, OtherRequestsAreRefusedWithTheirIdAndTheConnectionStaysOpen) {
    makeEndpoint(path);
    ASSERT_TRUE(run(endpoint->activate("acct-1")));
    Client client(*path);
    // The id comes back with its own JSON type: the number 7 stays a number, and a request without
    // an id gets null.
    EXPECT_EQ(ask(client, {{"op", "state"}, {"id", 7}}),
              (json{{"v", 1}, {"id", 7}, {"ok", false}, {"error", "unsupported_op"}}));
    EXPECT_EQ(ask(client, {{"op", "state"}}), (json{{"v", 1}, {"id", nullptr}, {"ok", false}, {"error", "unsupported_op"}}));
    // An op of the wrong type is answered like an unknown one.
    EXPECT_EQ(ask(client, {{"id", "x"}, {"op", 3}})["error"], "unsupported_op");
    EXPECT_EQ(ask(client, hello())["ok"], true);
}

TEST(HostAppControlEndpointRefusal, CopiesTheIdOfAnObjectOnly) {
    const struct {
        const char* body;
        json id;
    } cases[] = {
        {R"({"op":"state","id":"r-1"})", "r-1"},
        {R"({"op":"state","id":{"a":[1]}})", json{{"a", {1}}}},
        {R"([1,2])", nullptr},
        {R"(not json)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string text(c.body);
        // An id that is itself an object is copied whole. An array and text that does not parse
        // have no id to copy, so the reply carries null.
        const auto reply = HostAppControlEndpoint::refusal(std::vector<std::uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(json::parse(reply), (json{{"v", 1}, {"id", c.id}, {"ok", false}, {"error", "unsupported_op"}}));
    }
}

TEST_F(HostAppControlEndpointTest, WithoutAPathNothingIsServed) {
    // The 120-byte folder name alone is longer than the 103 bytes a socket path may have.
    const fs::path deep = home.path() / std::string(120, 'h');
    ASSERT_EQ(HostAppControlEndpoint::socketPath(deep), std::nullopt);
    makeEndpoint(std::nullopt);
    EXPECT_FALSE(run(endpoint->activate("acct-1")));
    // The factory was not called, so activation gave up before making a coordinator.
    EXPECT_TRUE(coordinators.empty());
    EXPECT_EQ(endpoint->activeAccount(), std::nullopt);
}

TEST_F(HostAppControlEndpointTest, AFailedStartIsTracedOnceAndALaterActivationTriesAgain) {
    makeEndpoint(path);
    // Creates just the level above the socket's folder, so that the plain file written next can
    // take the folder's name.
    fs::create_directories(path->parent_path().parent_path());
    std::ofstream(path->parent_path()) << "not a folder";  // the socket's folder cannot be made

    EXPECT_FALSE(run(endpoint->activate("acct-1")));
    EXPECT_EQ(endpoint->activeAccount(), std::nullopt);
    EXPECT_EQ(diag->lines, std::vector<std::string>{"app control socket unavailable"});

    fs::remove(path->parent_path());
    EXPECT_TRUE(run(endpoint->activate("acct-1")));
    // Still the single line from the failed start: the successful retry adds none.
    EXPECT_EQ(diag->lines.size(), 1u);
    Client client(*path);
    EXPECT_EQ(ask(client, hello())["ok"], true);
}

}  // namespace
}  // namespace lumorra::host
