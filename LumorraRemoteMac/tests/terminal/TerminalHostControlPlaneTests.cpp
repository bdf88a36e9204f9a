/*
 * Runs the terminal control plane client against a loopback HTTP server, with a manual clock and a
 * signer that holds a real key. A call asks the server for a challenge, signs it, posts the
 * operation with the challenge id and signature, and returns the answer if the credential still
 * names the host. By default the server gives a valid challenge and an empty object, and a test
 * scripts a path to disturb one step. Tests then compare the error code with the requests that did
 * or did not arrive. What the responder reads is shared under a mutex.
 */
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/terminal/TerminalHostCloudError.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using protocol::TerminalJSON;
using Bytes = std::vector<std::uint8_t>;
using Plane = TerminalHostControlPlane;

const HostCredential kCredential{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 3, "Studio Mac"};
const std::string kTransport = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kInvalidResponse = "remote_host_control_invalid_response";
constexpr std::int64_t kNow = 1'700'000'000'000;  // the manual clock's wall time in ms

ScriptedResponse answer(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", "application/json");
    return response;
}

// The expiry is pasted in as raw JSON, not as a number, so a test can pass a fraction, a quoted
// string or digits with ".0" and have exactly that text sent.
std::string challengeJson(const std::string& id, const std::string& text, const std::string& expiresAt) {
    return R"({"id":")" + id + R"(","challenge":")" + text + R"(","expiresAt":)" + expiresAt + "}";
}

// Expires one minute after the clock's starting time, so it is still valid in the test that moves
// the clock on by 5 seconds.
const std::string kChallenge = challengeJson("0123456789abcdef", "c", std::to_string(kNow + 60'000));

// The count is in units, not bytes. A two-byte character repeated 256 times gives 512 bytes, which
// tells a limit on characters from one on bytes.
std::string repeated(std::string_view unit, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return text;
}

// Signs with a real P-256 key; the credential it answers can be changed from any thread.
class KeySigner final : public HostIdentitySigner {
public:
    core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext) override { co_return HostIdentity{}; }
    core::asio::awaitable<Bytes> sign(Bytes message, HostIdentityAccountContext) override {
        // Recorded before the wait on the gate, so a test can see from the size of the list that
        // signing has begun.
        messages.push_back(message);
        if (gate) {
            // Finishes even when the caller is cancelled meanwhile, as a signature already under way would.
            auto executor = co_await core::asio::this_coro::executor;
            auto held = core::shielded(executor, gate->get());
            co_await std::move(held);
        }
        co_return key.sign(message);
    }
    core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext) override {
        std::scoped_lock lock(mutex_);
        co_return bound_;
    }
    core::asio::awaitable<void> bindCredential(HostCredential, HostIdentityAccountContext) override { co_return; }

    // Changes what later credential() calls answer. The lock is needed because a test does this
    // from the server's responder while a call is in progress.
    void rebind(std::optional<HostCredential> credential) {
        std::scoped_lock lock(mutex_);
        bound_ = std::move(credential);
    }

    core::P256PrivateKey key = core::P256PrivateKey::generate();
    std::vector<Bytes> messages;
    std::shared_ptr<core::Promise<std::monostate>> gate;  // a signature waits for it

private:
    std::mutex mutex_;
    std::optional<HostCredential> bound_ = kCredential;
};

class TerminalHostControlPlaneTest : public ::testing::Test {
protected:
    TerminalHostControlPlaneTest() {
        server.setResponder([this](const RecordedRequest& request) {
            std::function<void()> hook;
            ScriptedResponse response = answer(200, "{}");
            {
                std::scoped_lock lock(mutex);
                // A scripted answer wins on any path, the challenge path included. Without one,
                // that path gives the default challenge and other paths give an empty object.
                if (auto it = scripted.find(request.target); it != scripted.end()) response = it->second;
                else if (request.target == Plane::authStartPath) response = answer(200, kChallenge);
                // Left out for the challenge request, so the hook fires when the signed operation
                // itself has reached the server.
                if (request.target != Plane::authStartPath) hook = onOperation;
            }
            // Called after the lock is released. The mutex is not recursive, so a hook that called
            // script() under it would deadlock.
            if (hook) hook();
            return response;
        });
    }

    // The answer stays in place for all later requests to the path, until it is replaced or the
    // map is cleared.
    void script(std::string_view path, ScriptedResponse response) {
        std::scoped_lock lock(mutex);
        scripted[std::string(path)] = std::move(response);
    }

    // Drives the runtime and the clock until the operation ends, in success or failure, and hands
    // back the finished task. The caller then asks it for its value or its error.
    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        lumorra::testing::pumpUntil(runtime, clock, [&] { return task.done(); });
        return task;
    }

    // Keeps the order in which the server lists its requests, so index i belongs to the i-th call
    // and back() to the latest.
    std::vector<RecordedRequest> requestsTo(std::string_view path) const {
        std::vector<RecordedRequest> found;
        for (auto& request : server.requests()) {
            if (request.target == path) found.push_back(std::move(request));
        }
        return found;
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    lumorra::testing::LoopbackHttpServer server;
    core::HttpClient session{core::HttpClient::Options{}};
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints =
        std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{server.url("/")}, clock);
    KeySigner signer;
    std::optional<std::string> machineId;
    HostIdentityAccountContext account{std::string(64, 'a'), core::Uuid::random()};
    // Comes after the members it is built from, because members are initialised in the order they
    // are declared. The machine id is read through a callback, so a test can change it between
    // calls on the same plane.
    Plane plane{signer, account, kCredential.hostId, endpoints, session, runtime.workers(), clock,
                [this] { return machineId; }};

    std::mutex mutex;
    std::map<std::string, ScriptedResponse, std::less<>> scripted;
    std::function<void()> onOperation;
};

TEST_F(TerminalHostControlPlaneTest, EachOperationSignsAFreshChallengeWithItsOwnRequest) {
    machineId = std::string(64, 'f');
    // A zero fraction in the answer is signed as plain digits.
    for (const std::string& expiresAt : {std::to_string(kNow + 60'000), std::to_string(kNow + 60'000) + ".0"}) {
        SCOPED_TRACE(expiresAt);
        script(Plane::authStartPath, answer(200, challengeJson("0123456789abcdef", "c", expiresAt)));
        ASSERT_TRUE(run(plane.enable()).succeeded());
    }

    // The zero bytes are added as single characters, since a zero inside a literal would end the
    // text there. The length check guards against losing one: 27 + 1 + 16 + 1 + 1 + 1 + 13 is 60.
    const std::string expected = std::string("lumorra-remote-host-auth-v1") + '\0' + "0123456789abcdef" + '\0' + "c" +
                                 '\0' + std::to_string(kNow + 60'000);
    ASSERT_EQ(expected.size(), 60u);
    // Two signatures and two challenge requests for two calls show that nothing is reused, even
    // though both challenges have the same content.
    ASSERT_EQ(signer.messages.size(), 2u);
    const auto starts = requestsTo(Plane::authStartPath);
    const auto operations = requestsTo(Plane::enablePath);
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(operations.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(signer.messages[i].begin(), signer.messages[i].end()), expected);
        EXPECT_EQ(nlohmann::json::parse(starts[i].body),
                  nlohmann::json({{"hostId", kCredential.hostId},
                                  {"credentialVersion", 3},
                                  {"purpose", "terminal"},
                                  {"machineId", std::string(64, 'f')}}));
        // Searches the raw text because the parsed comparison above treats 3 and 3.0 as equal.
        EXPECT_NE(starts[i].body.find(R"("credentialVersion":3,)"), std::string::npos) << "written as an integer";

        const auto body = nlohmann::json::parse(operations[i].body);
        // Enabling has no fields of its own, so the body holds just the challenge id and the
        // signature.
        EXPECT_EQ(body.size(), 2u);
        EXPECT_EQ(body["challengeId"], "0123456789abcdef");
        const std::string signature = body["signature"];
        // These characters belong to ordinary base64 and its padding, so finding none of them
        // shows the unpadded URL form.
        EXPECT_EQ(signature.find_first_of("=+/"), std::string::npos);
        const auto der = core::base64UrlDecode(signature);
        ASSERT_TRUE(der);
        // Checked with the public key and not against a stored value, because the key is generated
        // anew for each test.
        EXPECT_TRUE(signer.key.publicKey().verify(Bytes(expected.begin(), expected.end()), *der));
    }

    machineId.reset();
    ASSERT_TRUE(run(plane.enable()).succeeded());
    // Without a machine id the member is left out altogether, not sent as null.
    EXPECT_FALSE(nlohmann::json::parse(requestsTo(Plane::authStartPath).back().body).contains("machineId"));
}

TEST_F(TerminalHostControlPlaneTest, OperationsSendTheirPathsAndBodiesAndReturnTheAnswer) {
    const auto features = nlohmann::json::array({"terminal.pty.v1", "session.terminalOnly.v1",
                                                 "terminal.snapshot.xterm.v1"});
    const Plane::Body receipt{{"stopId", TerminalJSON("s")},
                              {"managerEpoch", TerminalJSON("e")},
                              {"ptyId", TerminalJSON("p")},
                              {"stopGeneration", TerminalJSON("7")},
                              {"status", TerminalJSON("terminated")}};
    // The heartbeat case expects this id back in capitals, so it is accepted in that form and sent
    // as given.
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // The expected body holds an operation's own fields. The two that carry the proof are removed
    // before comparing, as they are common to all operations.
    struct Case {
        std::function<core::asio::awaitable<void>()> call;
        std::string_view path;
        nlohmann::json body;
    };
    // Drops the answer of operations that return one, so that they fit the same table as those
    // that return nothing.
    auto discard = [](core::asio::awaitable<TerminalJSON> op) -> core::asio::awaitable<void> { co_await std::move(op); };
    const Case cases[] = {
        {[&] { return discard(plane.policy("epoch-1")); }, Plane::policyPath,
         {{"managerEpoch", "epoch-1"}, {"features", features}}},
        {[&] { return discard(plane.enable()); }, Plane::enablePath, nlohmann::json::object()},
        {[&] { return discard(plane.claim()); }, Plane::claimPath,
         {{"purpose", "terminal"}, {"features", features}, {"waitMs", 1000}}},
        {[&] { return discard(plane.consume("T1")); }, Plane::consumePath, {{"ticket", "T1"}}},
        {[&] { return plane.heartbeat(upper); }, Plane::heartbeatPath, {{"sessionId", upper}}},
        {[&] { return plane.setState(kTransport, "connected"); }, Plane::statePath,
         {{"sessionId", kTransport}, {"state", "connected"}}},
        {[&] { return plane.setState(kTransport, "closed"); }, Plane::statePath,
         {{"sessionId", kTransport}, {"state", "closed"}}},
        {[&] { return plane.acknowledgeStop(receipt); }, Plane::stopAckPath,
         {{"stopId", "s"}, {"managerEpoch", "e"}, {"ptyId", "p"}, {"stopGeneration", "7"}, {"status", "terminated"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        ASSERT_TRUE(run(c.call()).succeeded());
        // The challenge request comes first within a call, so the last request on record is the
        // operation.
        const RecordedRequest sent = server.requests().back();
        EXPECT_EQ(sent.target, c.path);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        // The proof travels in the body, and no authorization header is sent.
        EXPECT_EQ(sent.header("Authorization"), std::nullopt);
        auto body = nlohmann::json::parse(sent.body);
        body.erase("challengeId");
        body.erase("signature");
        EXPECT_EQ(body, c.body);
    }
    // Checked in the raw text, since 1000.0 would have passed the comparison of parsed bodies.
    EXPECT_NE(requestsTo(Plane::claimPath).back().body.find(R"("waitMs":1000)"), std::string::npos);

    script(Plane::consumePath, answer(200, R"({"session":{"id":"x"},"n":[1,2]})"));
    EXPECT_EQ(run(plane.consume("T2")).value(),
              TerminalJSON::fromJson(nlohmann::json::parse(R"({"session":{"id":"x"},"n":[1,2]})")));
}

TEST_F(TerminalHostControlPlaneTest, AChallengeOutsideItsLimitsIsRefusedBeforeTheOperationIsSent) {
    const std::string id16(16, 'i');
    const std::string later = std::to_string(kNow + 60'000);
    struct Case {
        std::string body;
        bool accepted;
    };
    // The cases bracket the limits: an id of 16 to 64 characters, a challenge of 1 to 256, and an
    // expiry that is a whole number later than now. An expiry equal to now is already too late.
    // The value 9007199254740991, which is 2^53 - 1, is refused although it is an integer in the
    // future.
    const Case cases[] = {
        {challengeJson(id16, "c", later), true},
        {challengeJson(std::string(64, 'i'), "c", later), true},
        {challengeJson(id16, std::string(256, 'c'), later), true},
        {challengeJson(id16, repeated("\u00e9", 256), later), true},  // characters, not bytes
        {challengeJson(std::string(15, 'i'), "c", later), false},
        {challengeJson(std::string(65, 'i'), "c", later), false},
        {challengeJson(id16, "", later), false},
        {challengeJson(id16, std::string(257, 'c'), later), false},
        {challengeJson(id16, "c", std::to_string(kNow)), false},
        {challengeJson(id16, "c", std::to_string(kNow - 1)), false},
        {challengeJson(id16, "c", "1.5"), false},
        {challengeJson(id16, "c", later + ".5"), false},
        {challengeJson(id16, "c", "\"" + later + "\""), false},
        {challengeJson(id16, "c", "9007199254740991"), false},
        {R"({"challenge":"c","expiresAt":)" + later + "}", false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 120));
        // The server's list grows over the cases, so the count is compared with its value before
        // the call: one more when the challenge is accepted, the same when it is refused.
        const std::size_t before = requestsTo(Plane::enablePath).size();
        script(Plane::authStartPath, answer(200, c.body));
        EXPECT_EQ(errorCode(run(plane.enable()).error()), c.accepted ? "no error" : kInvalidResponse);
        EXPECT_EQ(requestsTo(Plane::enablePath).size(), before + (c.accepted ? 1 : 0));
    }
}

TEST_F(TerminalHostControlPlaneTest, OnlyANamedCredentialRefusalRunsTheHandlerBeforeItIsThrown) {
    int handled = 0;
    plane.setCredentialsRejectedHandler([&]() -> core::asio::awaitable<void> {
        ++handled;
        co_return;
    });
    struct Case {
        std::string_view path;
        int status;
        std::string body;
        bool rejected;
    };
    // A rejection needs both a status of 401 or 403 and one of the known codes in a strict JSON
    // body. A known code with 500 or 404, or a 403 with an unknown or unreadable code, counts as
    // unavailable. The refusal may come from the challenge request or from the operation.
    const Case cases[] = {
        {Plane::policyPath, 403, R"({"error":"remote_host_revoked"})", true},
        {Plane::policyPath, 401, R"({"error":"remote_host_revoked"})", true},
        {Plane::policyPath, 401, R"({"error":"invalid_host_credential"})", true},
        {Plane::policyPath, 401, R"({"error":"host_machine_mismatch","more":1})", true},
        {Plane::authStartPath, 403, R"({"error":"invalid_host_credential"})", true},
        {Plane::policyPath, 403, R"({"error":"remote_host_gone"})", false},
        {Plane::policyPath, 403, "", false},
        {Plane::policyPath, 403, R"({"error":5})", false},
        {Plane::policyPath, 403, R"({"error":"remote_host_revoked","error":"x"})", false},  // not strict JSON
        {Plane::policyPath, 500, R"({"error":"remote_host_revoked"})", false},
        {Plane::policyPath, 404, R"({"error":"invalid_host_credential"})", false},
        {Plane::authStartPath, 500, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " " + c.body);
        {
            std::scoped_lock lock(mutex);
            // Without this, a refusal scripted for the challenge path would still be there in the
            // next case and hide the answer under test.
            scripted.clear();
        }
        script(c.path, answer(c.status, c.body));
        handled = 0;
        EXPECT_EQ(errorCode(run(plane.policy("e")).error()),
                  c.rejected ? "TerminalHostCloudError.credentialsRejected" : "TerminalHostCloudError.unavailable");
        EXPECT_EQ(handled, c.rejected ? 1 : 0);
    }

    // The error waits for the handler.
    auto gate = std::make_shared<core::Promise<std::monostate>>();
    plane.setCredentialsRejectedHandler([gate, &handled]() -> core::asio::awaitable<void> {
        ++handled;
        co_await gate->get();
    });
    script(Plane::authStartPath, answer(403, R"({"error":"remote_host_revoked"})"));
    handled = 0;
    TestTask<TerminalJSON> held(runtime.main(), plane.claim());
    // Waits until the handler has started and is held at the gate. Running until idle afterwards
    // gives the call every chance to finish early, so its not being done means that it waits for
    // the handler.
    lumorra::testing::pumpUntil(runtime, clock, [&] { return handled == 1; });
    clock.runUntilIdle();
    EXPECT_FALSE(held.done());
    gate->setValue({});
    lumorra::testing::pumpUntil(runtime, clock, [&] { return held.done(); });
    EXPECT_EQ(errorCode(held.error()), "TerminalHostCloudError.credentialsRejected");
    // The refusal came with the challenge request, so the claim itself was not sent.
    EXPECT_TRUE(requestsTo(Plane::claimPath).empty());

    // A null handler is allowed, and the error is thrown just the same.
    plane.setCredentialsRejectedHandler(nullptr);
    EXPECT_EQ(errorCode(run(plane.claim()).error()), "TerminalHostCloudError.credentialsRejected");
}

TEST_F(TerminalHostControlPlaneTest, ATerminalPolicyGetsItsSourceAgeAndReceiptTime) {
    clock.advance(5s);  // uptime 1005 s
    const std::int64_t now = kNow + 5'000;
    struct Case {
        std::int64_t validUntil;
        double age;
    };
    // The age is now minus the validity time plus 15,000, and not below zero. Valid until now
    // gives 15,000, one second past gives 16,000, and 20 seconds ahead would give -5,000 and
    // becomes 0.
    for (const Case c : {Case{now, 15'000}, Case{now - 1'000, 16'000}, Case{now + 20'000, 0}}) {
        SCOPED_TRACE(c.validUntil - now);
        // The server's answer already holds both native members with other values. The checks
        // below show that they are overwritten, while the remaining members come through
        // untouched.
        script(Plane::policyPath,
               answer(200, R"({"policy":{"purpose":"terminal","enabled":true,"_nativeSourceAgeMs":1,)"
                           R"("_nativeReceivedAt":"x","policyValidUntil":)" +
                               std::to_string(c.validUntil) + R"(},"other":[1]})"));
        const TerminalJSON result = run(plane.policy("e")).value();
        const TerminalJSON* policy = result.find("policy");
        ASSERT_TRUE(policy);
        EXPECT_EQ(*policy->find("_nativeSourceAgeMs"), TerminalJSON(c.age));
        EXPECT_EQ(*policy->find("_nativeReceivedAt"), TerminalJSON(1005.0));
        EXPECT_EQ(*policy->find("enabled"), TerminalJSON(true));
        EXPECT_EQ(*result.find("other"), TerminalJSON(TerminalJSON::Array{TerminalJSON(1)}));
    }

    // What is not a policy object passes unchanged.
    for (const std::string_view body : {R"({"policy":5,"x":1})", R"([{"policy":{}}])", R"({"session":{}})"}) {
        script(Plane::enablePath, answer(200, std::string(body)));
        EXPECT_EQ(run(plane.enable()).value(), TerminalJSON::fromJson(nlohmann::json::parse(body))) << body;
    }
}

TEST_F(TerminalHostControlPlaneTest, ABadTerminalPolicyFailsWhicheverOperationBroughtIt) {
    const std::string until = std::to_string(kNow);
    // In turn: no validity time, the wrong purpose, no purpose, a time given as text, a fractional
    // time, and 2^53 - 1. Each breaks one requirement, so none of the checks can stand in for
    // another.
    const std::string bodies[] = {
        R"({"policy":{"purpose":"terminal"}})",
        R"({"policy":{"purpose":"remote","policyValidUntil":)" + until + "}}",
        R"({"policy":{"policyValidUntil":)" + until + "}}",
        R"({"policy":{"purpose":"terminal","policyValidUntil":")" + until + "\"}}",
        R"({"policy":{"purpose":"terminal","policyValidUntil":1.5}})",
        R"({"policy":{"purpose":"terminal","policyValidUntil":9007199254740991}})",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        // All three paths get the same bad answer, since the policy check must not depend on which
        // operation asked.
        for (const std::string_view path : {Plane::policyPath, Plane::enablePath, Plane::claimPath}) {
            script(path, answer(200, body));
        }
        EXPECT_EQ(errorCode(run(plane.policy("e")).error()), kInvalidResponse);
        EXPECT_EQ(errorCode(run(plane.enable()).error()), kInvalidResponse);
        EXPECT_EQ(errorCode(run(plane.claim()).error()), kInvalidResponse);
    }
}

TEST(TerminalHostSourceAgeTest, OnlyAnExactIntegerHasAnAge) {
    EXPECT_EQ(Plane::sourceAge(1'000, 1'000), 15'000);
    // The sum is 1,000 - 20,000 + 15,000, which is -4,000 and is raised to zero.
    EXPECT_EQ(Plane::sourceAge(20'000, 1'000), 0);
    // The lowest time accepted, one above the refused -(2^53 - 1). The resulting age lies past
    // 2^53 and must still be exact.
    EXPECT_EQ(Plane::sourceAge(-9'007'199'254'740'990.0, 0), 9'007'199'254'755'990);
    for (const double bad : {1.5, std::numeric_limits<double>::infinity(), std::nan(""), 9'007'199'254'740'991.0,
                             -9'007'199'254'740'991.0}) {
        EXPECT_THROW(Plane::sourceAge(bad, 0), HostControlPlaneError) << bad;
    }
}

TEST_F(TerminalHostControlPlaneTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    auto receipt = [](std::initializer_list<std::pair<const std::string, TerminalJSON>> extra) {
        Plane::Body body{{"stopId", TerminalJSON("s")},
                         {"managerEpoch", TerminalJSON("e")},
                         {"ptyId", TerminalJSON("p")},
                         {"stopGeneration", TerminalJSON("7")},
                         {"status", TerminalJSON("terminated")}};
        // Replaces a member that is already there, such as the status, and adds one that is not,
        // which makes a sixth key.
        for (const auto& member : extra) body.insert_or_assign(member.first, member.second);
        return body;
    };
    // Together with the case that has an extra member, this shows that a receipt needs exactly its
    // five keys.
    Plane::Body fourKeys = receipt({});
    fourKeys.erase("ptyId");
    // Held as functions so that each operation is created when its turn comes. The malformed ids
    // are one character short of a UUID or lack the hyphens, and the state must match in lower
    // case.
    const std::function<core::asio::awaitable<void>()> calls[] = {
        [&] { return plane.setState(kTransport, "CONNECTED"); },
        [&] { return plane.setState(kTransport, "open"); },
        [&] { return plane.setState("0f8fad5b-d9cb-469f-a165-70867728950", "closed"); },
        [&] { return plane.heartbeat("0f8fad5b-d9cb-469f-a165-70867728950"); },
        [&] { return plane.heartbeat("0f8fad5bd9cb469fa16570867728950e"); },
        [&] { return plane.acknowledgeStop(receipt({{"extra", TerminalJSON(1)}})); },
        [&] { return plane.acknowledgeStop(receipt({{"status", TerminalJSON("running")}})); },
        [&] { return plane.acknowledgeStop(receipt({{"status", TerminalJSON(true)}})); },
        [&] { return plane.acknowledgeStop(fourKeys); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errorCode(run(calls[i]()).error()), "TerminalWireError.invalidHeader");
    }
    // Not even a challenge was requested, so the arguments are checked ahead of the first request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TerminalHostControlPlaneTest, TheCredentialMustNameThisHostBeforeAndAfterTheCall) {
    const std::string changed = "remote_host_identity_account_changed";
    signer.rebind(std::nullopt);
    EXPECT_EQ(errorCode(run(plane.enable()).error()), changed);
    signer.rebind(HostCredential{"another-host", 3, "Other"});
    EXPECT_EQ(errorCode(run(plane.enable()).error()), changed);
    // Neither the missing credential nor the one for another host led to a request.
    EXPECT_TRUE(server.requests().empty());

    // Rebound while the operation is at the server: its 200 is dropped.
    signer.rebind(kCredential);
    {
        std::scoped_lock lock(mutex);
        // Runs between the arrival of the operation and its answer. The check before the call has
        // passed by then, so the error can come only from the one after it.
        onOperation = [this] { signer.rebind(HostCredential{"another-host", 3, "Other"}); };
    }
    script(Plane::consumePath, answer(200, R"({"session":{}})"));
    EXPECT_EQ(errorCode(run(plane.consume("T")).error()), changed);
    // The operation did reach the server once. The error tells the caller not to use the answer,
    // not that nothing happened there.
    EXPECT_EQ(requestsTo(Plane::consumePath).size(), 1u);
}

TEST_F(TerminalHostControlPlaneTest, AnswersOverTheCapOrNotStrictJSONFailAndTransportErrorsPassOn) {
    // The object is 11 characters long, so the padding brings the body to exactly the cap.
    // Trailing spaces are valid JSON, which leaves the size as the one thing that changes in the
    // next case.
    const std::string fits = R"({"ok":true})" + std::string(Plane::maximumAnswerBytes - 11, ' ');
    struct Case {
        ScriptedResponse response;
        std::string code;
    };
    // The oversized 403 names a known refusal and still gives the invalid response code, so the
    // cap is applied before the error is read. A repeated key and malformed text keep their own
    // error codes.
    const Case cases[] = {
        {answer(200, fits), "no error"},
        {answer(200, fits + " "), kInvalidResponse},
        {answer(403, R"({"error":"remote_host_revoked"})" + std::string(Plane::maximumAnswerBytes, ' ')),
         kInvalidResponse},
        {answer(200, "not json"), "StrictJsonError.malformed"},
        {answer(200, R"({"a":1,"a":2})"), "TerminalWireError.duplicateKey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response.body.substr(0, 40));
        script(Plane::enablePath, c.response);
        EXPECT_EQ(errorCode(run(plane.enable()).error()), c.code);
    }

    // Nothing accepts connections on this port, so the call fails in transport. The error must
    // arrive as the URLError it was, not turned into one of the control plane's codes.
    auto refused = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(lumorra::testing::LoopbackHttpServer::refusingPort())},
        clock);
    Plane unreachable{signer, account, kCredential.hostId, refused, session, runtime.workers(), clock};
    const auto failed = run(unreachable.enable());
    EXPECT_THROW(std::rethrow_exception(failed.error()), core::URLError);

    // With no usable address there is nothing to connect to, and the call reports invalid input
    // instead of a transport error.
    auto unusable = std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{"no url"}, clock);
    Plane nowhere{signer, account, kCredential.hostId, unusable, session, runtime.workers(), clock};
    EXPECT_EQ(errorCode(run(nowhere.enable()).error()), "remote_host_control_invalid_input");
}

TEST_F(TerminalHostControlPlaneTest, ACallCancelledWhileSigningSendsNoOperation) {
    // Holds the signature open, so the cancellation lands after the challenge has arrived and
    // before the operation is posted.
    signer.gate = std::make_shared<core::Promise<std::monostate>>();
    TestTask<TerminalJSON> task(runtime.main(), plane.enable());
    lumorra::testing::pumpUntil(runtime, clock, [&] { return signer.messages.size() == 1; });
    task.cancel();
    // Lets the cancellation take effect before the gate opens. The signature then completes
    // normally, and the call must still end as cancelled without sending what was signed.
    clock.runUntilIdle();
    signer.gate->setValue({});
    lumorra::testing::pumpUntil(runtime, clock, [&] { return task.done(); });
    EXPECT_TRUE(task.cancelled());
    EXPECT_TRUE(requestsTo(Plane::enablePath).empty());
}

}  // namespace
}  // namespace lumorra::host
