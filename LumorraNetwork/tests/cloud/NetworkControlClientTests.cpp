/*
 * Runs NetworkControlClient against a scripted cloud and checks the requests it sends, the values
 * it returns and the NetworkCloudError a failure turns into. The fixture joins the two over
 * loopback TLS. To get a token the client posts to the challenge path and then, with a signature,
 * to the token path; it keeps the token and reuses it until the manual clock nears the expiry.
 * Helpers drive the io_context until an operation is done and hand back its value or error. The
 * last two tests do without this cloud: one checks URL building alone, the other uses a stub
 * NetworkHTTP.
 */
#include "LumorraNetwork/cloud/NetworkControlClient.h"

#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraNetwork/cloud/HttpClientNetworkHTTP.h"
#include "LumorraNetwork/cloud/NetworkCloudError.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;

const std::string kHost = "api.lumorra.test";
const core::WallPoint kNow = core::WallPoint(std::chrono::milliseconds(1'700'000'000'000));

// Built once, on first use, and then shared. Both ends have to draw on the same chain: the server
// presents its leaf and intermediate, while the client trusts its root and pins the intermediate's
// key hash.
const lumorra::testing::CertificateChain& chain() {
    static const lumorra::testing::CertificateChain c = lumorra::testing::makeCertificateChain(kHost);
    return c;
}

ScriptedResponse answer(int status, std::string body = {}) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    // Looks at response.body and not at body, which has been moved from by now. An empty body goes
    // out without a Content-Type.
    if (!response.body.empty()) response.headers.emplace_back("Content-Type", "application/json");
    return response;
}

// Pastes the token in without JSON escaping, so it must hold no quote or backslash. expiresAt is
// in milliseconds since the epoch and is written as a JSON number.
std::string tokenReply(const std::string& token, std::int64_t expiresAt) {
    return R"({"token":")" + token + R"(","expiresAt":)" + std::to_string(expiresAt) + "}";
}

// The cloud over TLS: it answers the challenge and token calls (with the token the test sets), and every
// other path with the reply the test scripts for it.
class ScriptedCloud {
public:
    ScriptedCloud() : server_(options()) {
        // Set in the constructor's body, when the map and mutex that respond uses already exist.
        // The responder captures this, so the object must stay where it is.
        server_.setResponder([this](const RecordedRequest& request) { return respond(request); });
    }

    std::string port() const { return std::to_string(server_.port()); }
    std::string base() const { return "https://" + kHost + ":" + port(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::size_t countOf(const std::string& target) const {
        std::size_t count = 0;
        for (const RecordedRequest& request : requests()) count += request.target == target;
        return count;
    }

    void setToken(std::string body) { set(tokenPath, answer(200, std::move(body))); }
    // Replaces an earlier reply for the same target and stays in force until replaced again.
    // respond takes the same lock, so a test can change replies while the server is up.
    void set(const std::string& target, ScriptedResponse response) {
        std::scoped_lock hold(mutex_);
        scripted_[target] = std::move(response);
    }

    static constexpr const char* challengePath = "/api/v1/network/agent/challenge";
    static constexpr const char* tokenPath = "/api/v1/network/agent/token";

private:
    static LoopbackHttpServer::Options options() {
        LoopbackHttpServer::Options options;
        options.tls = lumorra::testing::servedChain(chain().leaf, chain().intermediate);
        return options;
    }
    ScriptedResponse respond(const RecordedRequest& request) {
        std::scoped_lock hold(mutex_);
        // The script is looked up first, so a test can override even the challenge answer. The
        // token path has no built-in answer: without setToken it would get the 404 below.
        if (const auto found = scripted_.find(request.target); found != scripted_.end()) return found->second;
        if (request.target == challengePath) {
            // The expiry has a fraction, 1700000060000.7; the token test checks that the signature
            // covers 1700000060000.
            return answer(200, R"({"challengeId":"c-1","challenge":"nonce","expiresAt":1700000060000.7})");
        }
        return answer(404);
    }

    LoopbackHttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedResponse> scripted_;
};

class NetworkControlClientTest : public ::testing::Test {
protected:
    // Runs after the members are built, client included; that works because nothing runs on io
    // until a test drives it. The first token expires 600,000 ms after kNow.
    NetworkControlClientTest() {
        clock.setWall(kNow);
        cloud.setToken(tokenReply("ln_first", 1'700'000'000'000 + 600'000));
    }

    std::shared_ptr<NetworkControlClient> makeClient(std::string base) {
        return std::make_shared<NetworkControlClient>(std::move(base), "dev-1", signer, http, io.get_executor(), clock);
    }
    template <class T>
    TestTask<T> finished(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task;
    }
    template <class T>
    T value(core::asio::awaitable<T> op) {
        TestTask<T> task = finished(std::move(op));
        return std::move(task.value());
    }
    // The cloud error an operation ends with.
    template <class T>
    std::optional<NetworkCloudError> failure(core::asio::awaitable<T> op) {
        TestTask<T> task = finished(std::move(op));
        try {
            // Gives nullopt for an operation that succeeds, so a comparison with an expected error
            // then fails. Any other kind of exception is recorded as a test failure first.
            if (task.error()) std::rethrow_exception(task.error());
        } catch (const NetworkCloudError& error) {
            return error;
        } catch (...) {
            ADD_FAILURE() << lumorra::testing::errorCode(task.error());
        }
        return std::nullopt;
    }

    // Members are built in this order, and makeClient reads io, clock, http and signer, so client
    // has to come last.
    boost::asio::io_context io;
    lumorra::testing::ManualClock clock;
    ScriptedCloud cloud;
    core::HttpClient session{core::HttpClient::Options{
        .network = lumorra::testing::pinnedLoopback(chain().root, {chain().intermediate.spkiSha256}, {kHost})}};
    std::shared_ptr<HttpClientNetworkHTTP> http = std::make_shared<HttpClientNetworkHTTP>(session);
    std::shared_ptr<const NetworkSigner> signer =
        std::make_shared<const SoftwareNetworkSigner>(core::P256PrivateKey::generate());
    std::shared_ptr<NetworkControlClient> client = makeClient(cloud.base());
};

TEST_F(NetworkControlClientTest, ATokenComesFromASignedChallengeAndIsReusedWhileTwoMinutesRemain) {
    EXPECT_EQ(value(client->token()), "ln_first");
    const std::vector<RecordedRequest> requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& challenge = requests[0];
    EXPECT_EQ(challenge.method, "POST");
    EXPECT_EQ(challenge.target, ScriptedCloud::challengePath);
    EXPECT_EQ(nlohmann::json::parse(challenge.body), (nlohmann::json{{"deviceId", "dev-1"}, {"keyId", signer->keyId()}}));
    EXPECT_EQ(challenge.header("Authorization"), std::nullopt);
    EXPECT_EQ(challenge.header("Content-Type"), "application/json");
    EXPECT_EQ(challenge.header("Accept"), "application/json");
    EXPECT_EQ(challenge.header("Cache-Control"), "no-store");
    const nlohmann::json proof = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(proof["challengeId"], "c-1");
    // The expiry's fraction is cut off before it is signed.
    EXPECT_TRUE(NetworkIdentityProof::verify(signer->publicKey(),
                                             NetworkIdentityProof::agentAuthMessage("c-1", "nonce", 1'700'000'060'000),
                                             proof["signature"].get<std::string>()));

    // Exactly 120,000 ms ahead: reused.
    clock.setWall(kNow + 480'000ms);
    EXPECT_EQ(value(client->token()), "ln_first");
    EXPECT_EQ(cloud.requests().size(), 2u);
    // 119,999 ms ahead: a new exchange, whose token replaces the old one.
    cloud.setToken(tokenReply("ln_second", 1'700'000'000'000 + 1'200'000));
    clock.setWall(kNow + 480'001ms);
    EXPECT_EQ(value(client->token()), "ln_second");
    EXPECT_EQ(cloud.countOf(ScriptedCloud::challengePath), 2u);
    EXPECT_EQ(value(client->token()), "ln_second");
    // Two exchanges of two requests each: the repeated call was served from the cache.
    EXPECT_EQ(cloud.requests().size(), 4u);

    // A new client starts without a token; invalidating one forgets it.
    auto other = makeClient(cloud.base());
    EXPECT_EQ(value(other->token()), "ln_second");
    finished(other->invalidateToken());
    EXPECT_EQ(value(other->token()), "ln_second");
    // One exchange each for client's two tokens, for other's first and for the one after
    // invalidateToken. The last two return the same text, so only this count shows that the token
    // was really forgotten.
    EXPECT_EQ(cloud.countOf(ScriptedCloud::challengePath), 4u);
}

TEST_F(NetworkControlClientTest, AnUnusableTokenReplyIsAnInvalidResponseAndLeavesTheCacheAlone) {
    EXPECT_EQ(value(client->token()), "ln_first");
    // The cached token has 100,000 ms left, less than two minutes, so each call in the loop has to
    // ask for a new one.
    clock.setWall(kNow + 500'000ms);
    // The expiry in the first two lies far ahead, so it is the token's text that is refused: it
    // has to begin with ln_ in lower case. The others have a string as expiry, no expiry, an
    // array, and text that is no JSON.
    for (const std::string& body : {tokenReply("first", 1'800'000'000'000), tokenReply("LN_x", 1'800'000'000'000),
                                    std::string(R"({"token":"ln_x","expiresAt":"1800000000000"})"),
                                    std::string(R"({"token":"ln_x"})"), std::string("[]"), std::string("no json")}) {
        cloud.setToken(body);
        EXPECT_EQ(failure(client->token()), NetworkCloudError::refused("invalid_response")) << body;
    }
    // Scripted over the built-in challenge answer; a string expiry is refused at this step too.
    cloud.set(ScriptedCloud::challengePath, answer(200, R"({"challengeId":"c","challenge":"n","expiresAt":"soon"})"));
    EXPECT_EQ(failure(client->token()), NetworkCloudError::refused("invalid_response"));
    // Back where the cached token still has enough time: it was never replaced.
    const std::size_t before = cloud.requests().size();
    // With 600,000 ms left again, ln_first is served without a request. Had a refused reply
    // cleared or replaced the cache, this would start an exchange.
    clock.setWall(kNow);
    EXPECT_EQ(value(client->token()), "ln_first");
    EXPECT_EQ(cloud.requests().size(), before);
}

TEST_F(NetworkControlClientTest, ErrorAnswersMapByStatusAndBody) {
    const std::string devices = "/api/v1/network/devices";
    struct Row {
        ScriptedResponse response;
        NetworkCloudError expected;
    };
    // A 404 means unsupported when it has no error text or one that only says not found; the other
    // text, x, is kept as the code. Without an error text the code is built from the status, as in
    // http_503. retryAfterSeconds counts only as an integer, so 2.5 and the string 30 are dropped
    // while the rest of the answer stands. A 200 whose body is an array is refused as well.
    const std::vector<Row> rows = {
        {answer(404), NetworkCloudError::unsupported()},
        {answer(404, R"({"error":"not_found"})"), NetworkCloudError::unsupported()},
        {answer(404, R"({"error":"Not Found"})"), NetworkCloudError::unsupported()},
        {answer(404, R"({"error":"x"})"), NetworkCloudError::refused("x")},
        {answer(503), NetworkCloudError::refused("http_503")},
        {answer(503, R"({"error":"network_disabled"})"), NetworkCloudError::disabled()},
        {answer(503, R"({"error":"maintenance","retryAfterSeconds":60})"), NetworkCloudError::refused("maintenance", 60)},
        {answer(429, R"({"error":"slow_down","retryAfterSeconds":30})"), NetworkCloudError::refused("slow_down", 30)},
        {answer(429, R"({"error":"slow_down","retryAfterSeconds":2.5})"), NetworkCloudError::refused("slow_down")},
        {answer(429, R"({"error":"slow_down","retryAfterSeconds":"30"})"), NetworkCloudError::refused("slow_down")},
        {answer(429, R"({"retryAfterSeconds":30})"), NetworkCloudError::refused("http_429", 30)},
        {answer(500, "<html>oops</html>"), NetworkCloudError::refused("http_500")},
        {answer(302), NetworkCloudError::refused("http_302")},
        {answer(200, "[]"), NetworkCloudError::refused("invalid_response")},
    };
    for (const Row& row : rows) {
        cloud.set(devices, row.response);
        EXPECT_EQ(failure(client->directory()), row.expected) << row.response.status << " " << row.response.body;
    }
    // All of them ran with the one token.
    EXPECT_EQ(cloud.countOf(ScriptedCloud::challengePath), 1u);
}

TEST_F(NetworkControlClientTest, ARefusedTokenIsForgottenAndAnUnauthorizedChallengeIsUnauthorized) {
    cloud.set("/api/v1/network/devices", answer(401));
    EXPECT_EQ(failure(client->directory()), NetworkCloudError::unauthorized());
    // One request only: the client drops the refused token but does not try again by itself. The
    // next call then needs a second exchange.
    EXPECT_EQ(cloud.countOf("/api/v1/network/devices"), 1u);
    cloud.set("/api/v1/network/devices", answer(200, R"({"devices":[]})"));
    EXPECT_TRUE(value(client->directory()).empty());
    EXPECT_EQ(cloud.countOf(ScriptedCloud::challengePath), 2u);

    auto other = makeClient(cloud.base());
    cloud.set(ScriptedCloud::challengePath, answer(401));
    EXPECT_EQ(failure(other->token()), NetworkCloudError::unauthorized());
}

TEST_F(NetworkControlClientTest, TheDirectorySkipsDevicesItCannotRead) {
    cloud.set("/api/v1/network/devices", answer(200, R"({"other":1})"));
    EXPECT_TRUE(value(client->directory()).empty());
    // Four entries, two results: b lacks a keyId and 5 is no object. c stays, since a name is
    // optional.
    cloud.set("/api/v1/network/devices", answer(200, R"({"devices":[
        {"deviceId":"a","name":"A","keyId":"ka","publicKey":"pa","keyKind":"software"},
        {"deviceId":"b","publicKey":"pb","keyKind":"software"},
        {"deviceId":"c","keyId":"kc","publicKey":"pc","keyKind":"secure_enclave"}, 5]})"));
    EXPECT_EQ(value(client->directory()), (std::vector<NetworkPeerInfo>{{"a", "A", "ka", "pa", "software"},
                                                                         {"c", std::nullopt, "kc", "pc", "secure_enclave"}}));
    const RecordedRequest request = cloud.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer ln_first");
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_TRUE(request.body.empty());
}

TEST_F(NetworkControlClientTest, ASessionGrantTakesTheRequestedTargetAsFallback) {
    // target has no deviceId here, so the requested dev-2 is filled in.
    cloud.set("/api/v1/network/sessions",
              answer(200, R"({"sessionId":"s-9","target":{"keyId":"k","publicKey":"p","keyKind":"software"},
                             "iceServers":[{"urls":["turn:relay.example"],"username":"u","credential":"c"}]})"));
    EXPECT_EQ(value(client->createSession("dev-2")),
              (NetworkSessionGrant{"s-9", {{{"turn:relay.example"}, "u", "c"}}, {"dev-2", std::nullopt, "k", "p", "software"}}));
    const RecordedRequest request = cloud.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(nlohmann::json::parse(request.body),
              nlohmann::json::parse(R"({"targetDeviceId":"dev-2","services":["device"],"via":[]})"));

    // The fallback replaces only the id; a reply with no target at all is refused.
    cloud.set("/api/v1/network/sessions", answer(200, R"({"sessionId":"s-9"})"));
    EXPECT_EQ(failure(client->createSession("dev-2")), NetworkCloudError::refused("invalid_response"));
}

TEST_F(NetworkControlClientTest, RelayPostsToTheSessionsPath) {
    cloud.set("/api/v1/network/sessions/AZ-az_09/relay", answer(200, R"({"iceServers":[{"urls":"turn:r"}]})"));
    EXPECT_EQ(value(client->relay("AZ-az_09")), std::vector<protocol::RemoteICEServer>{{{"turn:r"}}});
    EXPECT_EQ(cloud.requests().back().body, "{}");
    // Other characters are escaped by the relay step and the "%" again by the URL step.
    cloud.set("/api/v1/network/sessions/a%2520b%252F%C3%A9/relay", answer(200, R"({})"));
    EXPECT_TRUE(value(client->relay("a b/\xC3\xA9")).empty());
    // The byte FF can't occur in UTF-8, and such an id is refused as invalid_session.
    EXPECT_EQ(failure(client->relay("bad\xFF")), NetworkCloudError::refused("invalid_session"));
}

TEST_F(NetworkControlClientTest, TheAgentSocketRequestCarriesTheToken) {
    // The request keeps the base URL's host and port and swaps https for wss. It needs a token
    // first, so this call runs an exchange.
    const core::WebSocketRequest request = value(client->agentSocketRequest());
    EXPECT_EQ(request.url, "wss://" + kHost + ":" + cloud.port() + "/api/v1/network/agent");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer ln_first"}));
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
}

TEST_F(NetworkControlClientTest, TransportFailuresAreTransport) {
    auto refused = makeClient("https://" + kHost + ":" + std::to_string(LoopbackHttpServer::refusingPort()));
    EXPECT_EQ(failure(refused->token()), NetworkCloudError::transport());
    EXPECT_EQ(failure(makeClient("not a url")->token()), NetworkCloudError::transport());
}

TEST(NetworkControlClientURL, AppendsPathsAndChoosesTheSocketScheme) {
    EXPECT_EQ(NetworkControlClient::endpointURL("https://h.example/base/", "/api/v1/x"), "https://h.example/base/api/v1/x");
    EXPECT_EQ(NetworkControlClient::endpointURL("https://h.example", "/api/v1/x"), "https://h.example/api/v1/x");
    // The new path goes between the old one and the query; in it the space becomes %20 and the
    // percent sign %25.
    EXPECT_EQ(NetworkControlClient::endpointURL("https://h.example:8443/a?q=1", "/p q%"), "https://h.example:8443/a/p%20q%25?q=1");
    EXPECT_EQ(NetworkControlClient::endpointURL("h.example/a", "/p"), std::nullopt);
    EXPECT_EQ(NetworkControlClient::escapeSessionId("AZ-az_09\xC3\xA9"), "AZ-az_09\xC3\xA9");
    EXPECT_EQ(NetworkControlClient::escapeSessionId("a.b c/"), "a%2Eb%20c%2F");
    // The letter é above passes unescaped, while the euro sign is no letter and is escaped byte by
    // byte.
    EXPECT_EQ(NetworkControlClient::escapeSessionId("\xE2\x82\xAC"), "%E2%82%AC");
}

TEST(NetworkControlClientSocket, PlainSchemesOnlyReachThisMachine) {
    boost::asio::io_context io;
    lumorra::testing::ManualClock clock;
    clock.setWall(kNow);
    // Answers every exchange with a fresh token.
    class TokenHTTP final : public NetworkHTTP {
    public:
        core::asio::awaitable<NetworkHTTPResponse> send(std::string, std::string url, std::optional<std::string>,
                                                        std::optional<std::vector<std::uint8_t>>) override {
            // The client posts twice for a token, and the end of the URL tells the two calls
            // apart.
            const std::string body = url.ends_with("/challenge")
                                         ? R"({"challengeId":"c","challenge":"n","expiresAt":1})"
                                         : tokenReply("ln_t", 1'800'000'000'000);
            co_return NetworkHTTPResponse{200, std::vector<std::uint8_t>(body.begin(), body.end())};
        }
    };
    const auto signer = std::make_shared<const SoftwareNetworkSigner>(core::P256PrivateKey::generate());
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"https://cloud.example/x", "wss://cloud.example/x/api/v1/network/agent"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/v1/network/agent"},
        {"http://localhost:8080/", "ws://localhost:8080/api/v1/network/agent"},
        {"http://cloud.example", "wss://cloud.example/api/v1/network/agent"},
        {"ftp://cloud.example", "wss://cloud.example/api/v1/network/agent"},
    };
    for (const auto& row : rows) {
        NetworkControlClient client(row.first, "dev", signer, std::make_shared<TokenHTTP>(), io.get_executor(), clock);
        TestTask<core::WebSocketRequest> task(io.get_executor(), client.agentSocketRequest());
        // run() leaves the context stopped once it is out of work; without restart() the next
        // row's run() would return at once and its task would never finish.
        io.restart();
        io.run();
        EXPECT_EQ(task.value().url, row.second) << row.first;
    }
}

}  // namespace
}  // namespace lumorra::network
