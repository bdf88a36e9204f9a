/*
 * Sends JSON requests, one per line, to an agent core over a local socket and checks the reply,
 * whether the server closes the connection, and the state left in the core. The fixture serves the
 * socket before a test body runs. Plain requests go through ask(), each on a connection of its
 * own. Tests of "serve" and "indicator" hold their clients open instead, because there the
 * connection itself is the registration and its end has an effect. Requests that depend on an
 * account are preceded by signIn().
 */
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraNetwork/local/NetworkLocalServer.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "tests/support/AgentCoreHarness.h"
#include "tests/support/LocalSocketClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::LocalSocketClient;
using Strings = std::vector<std::string>;

// The core served on a real socket in the temporary home, its requests sent by plain clients.
class NetworkAgentCoreDispatchTest : public ::testing::Test, public testing::AgentCoreHarness {
protected:
    // The harness base is complete by now, so its core, clock and home can be handed to the server
    // here.
    NetworkAgentCoreDispatchTest() { serveCore(); }

    void serveCore() {
        // The old server is destroyed before the new one is built. Assigning alone would construct
        // the second on the same socket path while the first still exists.
        server.reset();
        server = std::make_unique<NetworkLocalServer>(socketPath(), core, io.get_executor(),
                                                      std::make_shared<platform::SystemPeerIdentity>(), clock);
        server->start();
    }
    std::filesystem::path socketPath() const { return home.path() / ".lumorra/network/agent.sock"; }
    std::unique_ptr<LocalSocketClient> client() {
        auto made = std::make_unique<LocalSocketClient>(socketPath(), [this] { clock.runUntilIdle(); });
        EXPECT_TRUE(made->connected());
        return made;
    }
    // One request on a new connection: the reply, and whether the server then closed the connection.
    json ask(const json& request, bool* closed = nullptr) {
        auto connection = client();
        connection->send(request.dump() + "\n");
        const std::optional<std::string> line = connection->line();
        if (closed) *closed = connection->closedByServer();
        // No reply becomes a JSON null, which equals none of the expected objects, so the
        // comparison fails instead of the parser throwing.
        return line ? json::parse(*line) : json();
    }
    // An incoming session "s" from "d", ready for a close reason.
    void incomingSession(const std::string& id, const std::string& deviceId) {
        run(core->startSession(id, NetworkRole::target, testing::device(deviceId), {}));
        // Takes the frames that starting the session produced, so that the next frames() begins
        // with what the test itself causes.
        frames();
    }

    // As a member of the derived class it is destroyed before the harness members it was given.
    std::unique_ptr<NetworkLocalServer> server;
};

TEST_F(NetworkAgentCoreDispatchTest, StatusOnAFreshAgentAnswersAndCloses) {
    auto connection = client();
    connection->send(R"({"op":"status"})" "\n");
    // Compared as text, so the form counts too: no spaces, and keys in alphabetical order, as
    // nlohmann's default object keeps them. The pid is this process's own, since the core runs
    // inside the test.
    const std::string expected = R"({"account":null,"cloud":"signed_out","incoming":[],"indicator":false,"key":null,)"
                                 R"("ok":true,"outgoing":[],"pid":)" +
                                 std::to_string(::getpid()) + R"(,"policy":null,"release":null})";
    EXPECT_EQ(connection->line().value_or("(none)"), expected);
    EXPECT_TRUE(connection->closedByServer());
}

TEST_F(NetworkAgentCoreDispatchTest, UnknownOpsAndBadLinesAreAnsweredWithTheirErrors) {
    // Op names are case-sensitive, and a missing or non-string op gets the same error as an
    // unknown one.
    EXPECT_EQ(ask({{"op", "Status"}}), (json{{"ok", false}, {"error", "unknown_op"}}));
    EXPECT_EQ(ask({{"no", "op"}}), (json{{"ok", false}, {"error", "unknown_op"}}));
    EXPECT_EQ(ask({{"op", 7}}), (json{{"ok", false}, {"error", "unknown_op"}}));

    auto tooLong = client();
    // One byte more than 16 KiB (16 * 1024 + 1), not counting the newline.
    tooLong->send(std::string(16'385, 'x') + "\n");
    EXPECT_EQ(json::parse(tooLong->line().value_or("null")), (json{{"error", "request_too_large"}, {"ok", false}}));
    EXPECT_TRUE(tooLong->closedByServer());
    auto array = client();
    // Valid JSON but not an object: this is invalid_request, while an object without an op is
    // unknown_op.
    array->send("[]\n");
    EXPECT_EQ(json::parse(array->line().value_or("null")), (json{{"error", "invalid_request"}, {"ok", false}}));
}

TEST_F(NetworkAgentCoreDispatchTest, AccountAlwaysAnswersOk) {
    EXPECT_EQ(ask(testing::accountRequest()), (json{{"ok", true}}));
    EXPECT_EQ(ask({{"op", "account"}, {"accountId", 7}}), (json{{"ok", true}}));
    // The ok above does not mean the account changed: the request with a numeric accountId left
    // acct-1 in place.
    EXPECT_EQ(run(core->currentAccount())->accountId, "acct-1");
    const json proof = ask({{"op", "enroll_proof"}, {"accountId", "acct-1"}, {"deviceId", "dev-1"}});
    EXPECT_EQ(proof["ok"], true);
}

TEST_F(NetworkAgentCoreDispatchTest, CloseAllKeepsOnlyAValidReason) {
    signIn();
    struct Case {
        json reason;
        std::string used;
    };
    // Capitals, spaces, digits and non-strings fall back to link_disabled, as does a missing
    // reason. Length is tested on both sides of the limit: 41 letters are replaced, 40 are kept.
    const std::vector<Case> cases = {{"Upper", "link_disabled"},    {"a b", "link_disabled"},
                                     {std::string(41, 'a'), "link_disabled"}, {7, "link_disabled"},
                                     {nullptr, "link_disabled"},     {"a1", "link_disabled"},
                                     {"user_stop", "user_stop"},     {std::string(40, 'a'), std::string(40, 'a')}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "s-" + std::to_string(n++);
        incomingSession(id, "d");
        json request = {{"op", "close_all"}};
        // The null case stands for a request with no reason field at all.
        if (!c.reason.is_null()) request["reason"] = c.reason;
        // A count of 1 in each round also shows that the session of the round before is gone.
        EXPECT_EQ(ask(request), (json{{"ok", true}, {"closed", 1}})) << c.reason;
        EXPECT_EQ(frames().front(), "close_session(" + id + "," + c.used + ")") << c.reason;
    }
    // Outgoing sessions are not touched.
    startSession("out", NetworkRole::source);
    EXPECT_EQ(ask({{"op", "close_all"}}), (json{{"ok", true}, {"closed", 0}}));
}

TEST_F(NetworkAgentCoreDispatchTest, DisconnectEndsTheIncomingSessionsOfOneDevice) {
    signIn();
    EXPECT_EQ(ask({{"op", "disconnect"}}), (json{{"ok", false}, {"error", "invalid_request"}}));
    EXPECT_EQ(ask({{"op", "disconnect"}, {"sourceDeviceId", "nobody"}}), (json{{"ok", true}, {"closed", 0}}));
    // An empty id is still a string, so it is a valid request that matches no session; only the
    // missing field above is an error.
    EXPECT_EQ(ask({{"op", "disconnect"}, {"sourceDeviceId", ""}}), (json{{"ok", true}, {"closed", 0}}));
    incomingSession("a", "D");
    incomingSession("b", "D");
    incomingSession("c", "E");
    EXPECT_EQ(ask({{"op", "disconnect"}, {"sourceDeviceId", "D"}}), (json{{"ok", true}, {"closed", 2}}));
    EXPECT_EQ(ports->peer("a")->calls.back(), "close(stopped_by_target)");
    // Of the three sessions only "c", from device E, is left.
    EXPECT_EQ(status()["incoming"].size(), 1u);
}

TEST_F(NetworkAgentCoreDispatchTest, TrustPeerNeedsAnAccountAndAKeyId) {
    // The key id is well formed here, so the refusal comes from the missing account; after
    // signIn() the same request passes.
    EXPECT_EQ(ask({{"op", "trust_peer"}, {"deviceId", "d"}, {"keyId", "nk_abc"}}),
              (json{{"ok", false}, {"error", "invalid_request"}}));
    signIn();
    EXPECT_EQ(ask({{"op", "trust_peer"}, {"deviceId", "d"}, {"keyId", "x"}}), (json{{"ok", false}, {"error", "invalid_request"}}));
    EXPECT_EQ(ask({{"op", "trust_peer"}, {"deviceId", "d"}, {"keyId", "nk_abc"}}), (json{{"ok", true}}));
    EXPECT_TRUE(std::holds_alternative<NetworkPinVerdict::Known>(pins->check("acct-1", "d", "nk_abc").value));
    std::filesystem::remove(pinsFile());
    // A directory in the file's place cannot be read or replaced as a file, whatever the user's
    // permissions. The request that has just succeeded must now report the failure.
    std::filesystem::create_directories(pinsFile());
    EXPECT_EQ(ask({{"op", "trust_peer"}, {"deviceId", "d"}, {"keyId", "nk_abc"}}),
              (json{{"ok", false}, {"error", "pins_unavailable"}}));
}

TEST_F(NetworkAgentCoreDispatchTest, ServeNeedsTheAccountAndANewServiceReplacesTheOld) {
    EXPECT_EQ(ask({{"op", "serve"}, {"service", "device"}, {"accountId", "acct-1"}, {"deviceId", "dev-1"}}),
              (json{{"ok", false}, {"error", "signed_out"}}));
    signIn();
    const json serve = {{"op", "serve"}, {"service", "device"}, {"accountId", "acct-1"}, {"deviceId", "dev-1"}};
    // One field is wrong at a time, so each is shown to be checked; an unknown service name also
    // answers account_mismatch.
    for (const char* key : {"service", "accountId", "deviceId"}) {
        json wrong = serve;
        wrong[key] = "other";
        EXPECT_EQ(ask(wrong), (json{{"ok", false}, {"error", "account_mismatch"}})) << key;
    }
    auto first = client();
    first->send(serve.dump() + "\n");
    EXPECT_EQ(json::parse(first->line().value_or("null")), (json{{"ok", true}}));
    auto second = client();
    second->send(serve.dump() + "\n");
    EXPECT_EQ(json::parse(second->line().value_or("null")), (json{{"ok", true}}));
    EXPECT_TRUE(first->closedByServer());
    // The newer service got nothing beyond its ok: replacing the first did not disturb it.
    EXPECT_EQ(second->pending(), "");

    // Signing out closes the service, not the indicator.
    auto indicator = client();
    indicator->send(R"({"op":"indicator"})" "\n");
    EXPECT_EQ(json::parse(indicator->line().value_or("null")), (json{{"ok", true}}));
    run(core->setAccount({{"signedOut", true}}));
    EXPECT_TRUE(second->closedByServer());
    EXPECT_EQ(status()["indicator"], true);
}

TEST_F(NetworkAgentCoreDispatchTest, TheIndicatorGetsItsStatusAndAClosedIndicatorIsForgotten) {
    auto indicator = client();
    indicator->send(R"({"op":"indicator"})" "\n");
    EXPECT_EQ(json::parse(indicator->line().value_or("null")), (json{{"ok", true}}));
    const json pushed = json::parse(indicator->line().value_or("null"));
    EXPECT_EQ(pushed["event"], "status");
    EXPECT_EQ(pushed["indicator"], true);
    EXPECT_EQ(status()["indicator"], true);
    // Anything the indicator sends is dropped; its end clears the registration.
    indicator->send("ignored\n");
    indicator.reset();
    // The socket's end reaches the server in its own time, so the status is polled, with pending
    // work run before each look.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return status()["indicator"] == false;
    }));

    // A second indicator closes the first.
    auto one = client();
    one->send(R"({"op":"indicator"})" "\n");
    // Reading the answer fixes the order: this indicator is registered before the second one asks.
    one->line();
    auto two = client();
    two->send(R"({"op":"indicator"})" "\n");
    two->line();
    EXPECT_TRUE(one->closedByServer());
    // The end of the replaced connection must not clear the registration that now belongs to the
    // second.
    EXPECT_EQ(status()["indicator"], true);
}

}  // namespace
}  // namespace lumorra::network
