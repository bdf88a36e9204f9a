#include "LumorraMacKit/harness/NativeHarnessRuntimeReadiness.h"
#include "LumorraMacKit/update/MacAppUpdateRuntimeReadiness.h"

#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "tests/update/UpdatePackageFixtures.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using namespace lumorra::testing;
namespace core = lumorra::core;

namespace {

template <class T>
T runToEnd(boost::asio::awaitable<T> op) {
    boost::asio::io_context io;
    std::optional<T> value;
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
        EXPECT_FALSE(e);
        value = v;
    });
    io.run();
    return value.value();
}

const std::string readyBody = R"({"ok":true,"protocolVersion":2,"observation":"connected"})";

// The runtime's answers over loopback TCP in place of its local socket.
struct FakeRuntime {
    LoopbackHttpServer server;
    std::shared_ptr<core::HttpClient> client = std::make_shared<core::HttpClient>(core::HttpClient::Options{});

    NativeHarnessRuntimeReadiness::Transport transport() {
        return [this](core::HttpRequest request) -> boost::asio::awaitable<core::HttpResponse> {
            request.url = server.url(request.url);
            co_return co_await client->send(std::move(request));
        };
    }
};

TEST(NativeHarnessRuntimeReadiness, IsReadyOnlyForAConnectedRuntimeOfTheExpectedRelease) {
    const std::string release(64, 'c');
    const struct {
        const char* name;
        std::optional<std::string> expected;
        int healthStatus;
        std::optional<std::string> healthRelease;
        int status;
        std::string body;
        bool ready;
    } cases[] = {
        {"ready", release, 200, release, 200, readyBody, true},
        {"ready without an expected release", std::nullopt, 500, std::nullopt, 201, readyBody, true},
        {"any 2xx", release, 200, release, 299, readyBody, true},
        {"health refused", release, 503, release, 200, readyBody, false},
        {"another release running", release, 200, std::string(64, 'd'), 200, readyBody, false},
        {"an expectation of the wrong length", "abc", 200, "abc", 200, readyBody, false},
        {"an empty expectation", "", 200, "", 200, readyBody, false},
        {"status 300", release, 200, release, 300, readyBody, false},
        {"not ok", release, 200, release, 200, R"({"ok":false,"protocolVersion":2,"observation":"connected"})", false},
        {"protocol 3", release, 200, release, 200, R"({"ok":true,"protocolVersion":3,"observation":"connected"})", false},
        {"not connected", release, 200, release, 200, R"({"ok":true,"protocolVersion":2,"observation":"idle"})", false},
        {"not JSON", release, 200, release, 200, "ok", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime runtime;
        runtime.server.setResponder([&](const RecordedRequest& r) {
            ScriptedResponse answer;
            if (r.target == "/health") {
                answer.status = c.healthStatus;
                if (c.healthRelease) answer.headers.emplace_back("X-Lumorra-Runtime-Release", *c.healthRelease);
            } else {
                answer.status = c.status;
                answer.body = c.body;
            }
            return answer;
        });
        const NativeHarnessRuntimeReadiness readiness(c.expected, [] { return std::string("tok"); }, {},
                                                      runtime.transport());
        EXPECT_EQ(runToEnd(readiness.check()), c.ready);
        for (const RecordedRequest& r : runtime.server.requests()) {
            EXPECT_EQ(r.header("X-Lumorra-Runtime-Release"), c.expected);
            if (r.target == "/v2/runtime") {
                EXPECT_EQ(r.header("X-Lumorra-Local-Token"), "tok");
            }
        }
    }
}

TEST(NativeHarnessRuntimeReadiness, RetriesOnceWithARefreshedTokenAndFailsClosedOnTransportErrors) {
    FakeRuntime runtime;
    runtime.server.setResponder([](const RecordedRequest& r) {
        ScriptedResponse answer;
        answer.status = r.header("X-Lumorra-Local-Token") == "fresh" ? 200 : 401;
        answer.body = readyBody;
        return answer;
    });
    int refreshes = 0;
    const NativeHarnessRuntimeReadiness refreshed(std::nullopt, [] { return std::string("stale"); },
                                                  [&] { return ++refreshes == 1 ? "fresh" : "never"; },
                                                  runtime.transport());
    EXPECT_TRUE(runToEnd(refreshed.check()));
    const NativeHarnessRuntimeReadiness noToken(std::nullopt, {}, [] { return std::optional<std::string>(); },
                                                runtime.transport());
    EXPECT_FALSE(runToEnd(noToken.check()));
    const auto requests = runtime.server.requests();
    ASSERT_EQ(requests.size(), 4u);  // two tries each
    EXPECT_EQ(requests[2].header("X-Lumorra-Local-Token"), std::nullopt);

    const NativeHarnessRuntimeReadiness unreachable(
        std::nullopt, {}, {}, [](core::HttpRequest request) -> boost::asio::awaitable<core::HttpResponse> {
            auto client = std::make_shared<core::HttpClient>(core::HttpClient::Options{});
            request.url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort()) + request.url;
            co_return co_await client->send(std::move(request));
        });
    EXPECT_FALSE(runToEnd(unreachable.check()));
}

TEST(MacAppUpdateRuntimeReadiness, AsksTheRuntimeOnlyInAProductionBuildWithAConfiguredRuntime) {
    TemporaryHome home;
    const fs::path runtime = home.path() / "AgentBridgeRuntime";
    const fs::path harness = home.path() / ".lumorra" / "computer-harness";
    const std::string manifest = "{\"files\":{}}";
    const struct {
        const char* name;
        bool production;
        std::function<void()> build;
        std::optional<bool> probeAnswer;  // none: the probe must not be asked
        bool ready;
    } cases[] = {
        {"a development build", false, [] {}, std::nullopt, true},
        {"no runtime manifest", true, [&] { writeText(harness / "config.json", "{}"); }, std::nullopt, false},
        {"an empty manifest",
         true,
         [&] {
             writeText(runtime / "manifest.json", "");
             writeText(harness / "config.json", "{}");
         },
         std::nullopt,
         false},
        {"a manifest that is a link",
         true,
         [&] {
             writeText(home.path() / "elsewhere.json", manifest);
             fs::create_directories(runtime);
             fs::create_symlink(home.path() / "elsewhere.json", runtime / "manifest.json");
             writeText(harness / "config.json", "{}");
         },
         std::nullopt,
         false},
        {"no configured runtime", true, [&] { writeText(runtime / "manifest.json", manifest); }, std::nullopt, true},
        {"configured by its socket, runtime ready",
         true,
         [&] {
             writeText(runtime / "manifest.json", manifest);
             writeText(harness / "control.sock", "");
         },
         true,
         true},
        {"configured by a dangling active link, runtime not ready",
         true,
         [&] {
             writeText(runtime / "manifest.json", manifest);
             fs::create_directories(harness / "runtime");
             fs::create_symlink(home.path() / "gone", harness / "runtime" / "active");
         },
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(runtime);
        fs::remove_all(home.path() / ".lumorra");
        c.build();
        std::vector<std::string> asked;
        const MacAppUpdateRuntimeReadiness::Inputs inputs{
            .production = c.production,
            .bundledRuntime = runtime,
            .homeDirectory = home.path(),
            .probe = [&](std::string expected) -> boost::asio::awaitable<bool> {
                asked.push_back(expected);
                co_return c.probeAnswer.value_or(true);
            },
        };
        EXPECT_EQ(runToEnd(MacAppUpdateRuntimeReadiness::check(inputs)), c.ready);
        EXPECT_EQ(asked, c.probeAnswer ? std::vector{sha256Hex(manifest)} : std::vector<std::string>{});
    }
}

}  // namespace
