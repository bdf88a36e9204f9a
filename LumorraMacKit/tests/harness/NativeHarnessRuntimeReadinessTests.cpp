/*
 * Runs the readiness check against a scripted server on a socket inside a temporary home, then
 * compares both the verdict and the requests the server received. Table rows each get their own
 * server and readiness object, so the recorded requests belong to that row. Client and server
 * share the fixture's io_context, which check() pumps until the verdict arrives. The first table
 * settles what counts as ready, the second what a refused token leads to, and the last test has no
 * server.
 */
#include "LumorraMacKit/harness/NativeHarnessRuntimeReadiness.h"

#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "tests/support/ScriptedRuntimeSocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using namespace lumorra::testing;
namespace asio = boost::asio;
using Reply = ScriptedRuntimeSocket::Reply;

namespace {

// The rows with a bad object change one member of this body at a time, so a false verdict points
// at that member.
const std::string readyBody = R"({"ok":true,"protocolVersion":2,"observation":"connected"})";

struct Readiness : ::testing::Test {
    TemporaryHome home;
    asio::io_context io;
    // perform() hands over only the home, so the code under test has to arrive at this same path
    // by itself. If the two differ, the client finds no server.
    std::filesystem::path socket = home.path() / ".lumorra" / "computer-harness" / "control.sock";

    // Starts the coroutine and runs the io_context until its completion handler has stored a
    // verdict. The optional keeps "not finished" apart from "finished with false", so the loop
    // stops on either answer. The handler writes to a local by reference, which is why the wait
    // must come before the return.
    bool check(const NativeHarnessRuntimeReadiness& readiness) {
        std::optional<bool> ready;
        asio::co_spawn(io, readiness.check(), [&](std::exception_ptr e, bool v) {
            // An unreachable or refusing runtime must come back as false; an exception that
            // escapes the check fails the test here.
            EXPECT_FALSE(e);
            ready = v;
        });
        runUntil(io, [&] { return ready.has_value(); });
        return ready.value_or(false);
    }

    NativeHarnessRuntimeReadiness::Perform perform() {
        return NativeHarnessRuntimeReadiness::performOverSocket([this] { return home.path(); });
    }
};

// With an expected release, /health must answer 200 and echo that release before /v2/runtime is
// asked; status 204 is not enough there. The runtime call accepts 2xx, so 299 passes and 300
// fails. A 63-character release fails even though the server echoes the same value, so equality
// alone does not suffice.
TEST_F(Readiness, IsReadyOnlyForAConnectedRuntimeOfTheExpectedRelease) {
    const std::string release(64, 'c');
    const struct {
        const char* name;
        // Without a value the health step is skipped: that row scripts a 500 for /health and is
        // still ready.
        std::optional<std::string> expected;
        int healthStatus;
        std::optional<std::string> healthRelease;
        int status;
        std::string body;
        bool ready;
        // The exact targets in order. A row that lists only /health proves that a failed health
        // step stops the check before the runtime is asked.
        std::vector<std::string> asked;
    } cases[] = {
        {"ready", release, 200, release, 200, readyBody, true, {"/health", "/v2/runtime"}},
        {"no release: only the runtime asked", std::nullopt, 500, std::nullopt, 201, readyBody, true, {"/v2/runtime"}},
        {"any 2xx", release, 200, release, 299, readyBody, true, {"/health", "/v2/runtime"}},
        {"health 204", release, 204, release, 200, readyBody, false, {"/health"}},
        {"health refused", release, 503, release, 200, readyBody, false, {"/health"}},
        {"no echoed release", release, 200, std::nullopt, 200, readyBody, false, {"/health"}},
        {"another release running", release, 200, std::string(64, 'd'), 200, readyBody, false, {"/health"}},
        {"a 63-character release", std::string(63, 'c'), 200, std::string(63, 'c'), 200, readyBody, false, {"/health"}},
        {"an empty expectation", "", 200, "", 200, readyBody, false, {"/health"}},
        {"status 300", release, 200, release, 300, readyBody, false, {"/health", "/v2/runtime"}},
        {"not ok", std::nullopt, 200, std::nullopt, 200, R"({"ok":false,"protocolVersion":2,"observation":"connected"})",
         false, {"/v2/runtime"}},
        {"protocol 3", std::nullopt, 200, std::nullopt, 200, R"({"ok":true,"protocolVersion":3,"observation":"connected"})",
         false, {"/v2/runtime"}},
        {"protocol as text", std::nullopt, 200, std::nullopt, 200,
         R"({"ok":true,"protocolVersion":"2","observation":"connected"})", false, {"/v2/runtime"}},
        {"not connected", std::nullopt, 200, std::nullopt, 200, R"({"ok":true,"protocolVersion":2,"observation":"idle"})",
         false, {"/v2/runtime"}},
        {"extra members", std::nullopt, 200, std::nullopt, 200,
         R"({"ok":true,"protocolVersion":2,"observation":"connected","x":[1]})", true, {"/v2/runtime"}},
        {"not JSON", std::nullopt, 200, std::nullopt, 200, "ok", false, {"/v2/runtime"}},
        {"an array", std::nullopt, 200, std::nullopt, 200, "[]", false, {"/v2/runtime"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRuntimeSocket runtime(io, socket, [&](const std::string& request) {
            if (ScriptedRuntimeSocket::target(request) == "/health") {
                lumorra::core::HttpHeaders headers;
                // An absent release leaves the header out altogether, which is a different case
                // from echoing another release.
                if (c.healthRelease) headers.emplace_back("x-lumorra-runtime-release", *c.healthRelease);
                return Reply{ScriptedRuntimeSocket::answer(c.healthStatus, "", headers)};
            }
            return Reply{ScriptedRuntimeSocket::answer(c.status, c.body)};
        });
        const NativeHarnessRuntimeReadiness readiness(
            c.expected, [] { return std::string("tok"); }, [](const std::string&) { return std::nullopt; }, perform());
        EXPECT_EQ(check(readiness), c.ready);
        std::vector<std::string> asked;
        for (const std::string& request : runtime.requests()) {
            asked.push_back(ScriptedRuntimeSocket::target(request));
            // The expected release goes out with both requests. Without an expectation the header
            // must be absent, not empty.
            EXPECT_EQ(ScriptedRuntimeSocket::header(request, "X-Lumorra-Runtime-Release"), c.expected);
            // The local token goes only to the runtime request; /health must be asked without it.
            EXPECT_EQ(ScriptedRuntimeSocket::header(request, "X-Lumorra-Local-Token"),
                      asked.back() == "/health" ? std::nullopt : std::optional<std::string>("tok"));
        }
        EXPECT_EQ(asked, c.asked);
    }
}

// A second request needs a 401, a token that was sent, and a refreshed token that differs from it.
// In the first row "stale" gets 401, the refresh gives "fresh", and the second request gets 200.
TEST_F(Readiness, RetriesOnceOnlyAfter401WithAFreshToken) {
    const struct {
        const char* name;
        std::optional<std::string> token;
        int refusal;
        std::optional<std::string> refreshed;
        bool ready;
        // Tokens in the order they reached the server; nullopt stands for a request without the
        // header, as when the token is an empty string.
        std::vector<std::optional<std::string>> sent;
    } cases[] = {
        {"401, then a new token decides", "stale", 401, "fresh", true, {"stale", "fresh"}},
        {"403 is not retried", "stale", 403, "fresh", false, {"stale"}},
        {"the same token refreshed", "stale", 401, "stale", false, {"stale"}},
        {"nothing refreshed", "stale", 401, std::nullopt, false, {"stale"}},
        {"no token sent", "", 401, "fresh", false, {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRuntimeSocket runtime(io, socket, [&](const std::string& request) {
            // The reply depends on the token alone. A refusal carries the ready body too, so only
            // the status can make the verdict false.
            const bool fresh = ScriptedRuntimeSocket::header(request, "X-Lumorra-Local-Token") == "fresh";
            return Reply{ScriptedRuntimeSocket::answer(fresh ? 200 : c.refusal, readyBody)};
        });
        std::vector<std::string> rejected;
        const NativeHarnessRuntimeReadiness readiness(
            std::nullopt, [&] { return c.token; },
            [&](const std::string& token) {
                rejected.push_back(token);
                return c.refreshed;
            },
            perform());
        EXPECT_EQ(check(readiness), c.ready);
        std::vector<std::optional<std::string>> sent;
        for (const std::string& request : runtime.requests()) {
            sent.push_back(ScriptedRuntimeSocket::header(request, "X-Lumorra-Local-Token"));
        }
        EXPECT_EQ(sent, c.sent);
        // The refresh is asked once, with the token that was refused, even in the rows where it
        // brings nothing new.
        if (c.refusal == 401 && c.token && !c.token->empty()) {
            EXPECT_EQ(rejected, std::vector<std::string>{*c.token});
        }
    }
}

// Nothing listens at the path here, so the failed connection itself has to turn into a false
// verdict.
TEST_F(Readiness, NoSocketIsNotReady) {
    const NativeHarnessRuntimeReadiness readiness(
        std::nullopt, [] { return std::string("tok"); }, [](const std::string&) { return std::nullopt; }, perform());
    EXPECT_FALSE(check(readiness));
}

}  // namespace
