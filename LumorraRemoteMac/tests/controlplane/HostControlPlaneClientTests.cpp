#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"

#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"
#include "controlplane/ControlPlaneURL.h"
#include "tests/enrollment/EnrollmentTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using testing::answer;
using testing::finished;
using testing::paddedTo;
using Mode = HostControlPlaneStatusMode;

const HostCredential kCredential{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 3, "Studio Mac"};
const std::string kChallenge = R"({"id":"0123456789abcdef","challenge":"c","expiresAt":1})";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class HostControlPlaneClientTest : public ::testing::Test {
protected:
    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) { return finished(io, std::move(op)); }

    TestTask<std::vector<std::uint8_t>> post(ScriptedResponse response, Mode mode = Mode::mapped,
                                              std::set<std::string> kept = {}) {
        server.setResponse(std::move(response));
        return run(client.post("/api/v1/remote-host/presence", nlohmann::json::object(), 15s, mode, kept));
    }

    boost::asio::io_context io;
    LoopbackHttpServer server;
    core::HttpClient session{core::HttpClient::Options{}};
    std::optional<std::string> machineId;
    HostControlPlaneClient client{server.url("/base"), nullptr, session, [this] { return machineId; }};
};

TEST_F(HostControlPlaneClientTest, UnsuccessfulStatusesMapToCodes) {
    const std::set<std::string> agent = HostControlPlaneClient::agentClaimErrors();
    ScriptedResponse limited = answer(429, "");
    limited.headers.emplace_back("Retry-After", "30");
    struct Case {
        ScriptedResponse response;
        std::set<std::string> kept;
        Mode mode;
        std::string code;
    };
    const Case cases[] = {
        {answer(401, R"({"error":"invalid_host_credential"})"), {}, Mode::mapped, "remote_host_revoked"},
        {answer(500, R"({"error":"invalid_host_credential"})"), {}, Mode::mapped, "remote_host_control_unavailable"},
        {answer(409, R"({"error":"session_taken_over"})"), {}, Mode::mapped, "session_taken_over"},
        {answer(404, R"({"error":"remote_session_not_found"})"), {}, Mode::mapped, "remote_session_not_found"},
        {answer(409, R"({"error":"conflict"})"), {}, Mode::mapped, "remote_host_control_unavailable"},
        {answer(403, ""), {}, Mode::mapped, "remote_host_control_rejected"},
        {answer(401, R"({"error":"conflict"})"), {}, Mode::mapped, "remote_host_control_rejected"},
        {answer(404, ""), {}, Mode::mapped, "remote_host_control_unavailable"},
        {answer(401, R"({"error":5})"), {}, Mode::mapped, "remote_host_control_rejected"},
        {answer(400, "{}"), {}, Mode::mapped, "remote_host_control_unavailable"},
        {answer(503, R"({"error":"agent_token_mismatch"})"), agent, Mode::mapped, "agent_token_mismatch"},
        {answer(503, R"({"error":"agent_token_mismatch"})"), {"agent_session_not_found"}, Mode::mapped,
         "remote_host_control_unavailable"},
        {answer(429, ""), {}, Mode::mapped, "remote_host_control_unavailable"},
        {answer(304, ""), {}, Mode::mapped, "remote_host_control_unavailable"},
        {answer(500, ""), {}, Mode::diagnostic, "RemoteDiagnosticUploadFailure"},
        {answer(204, ""), {}, Mode::mapped, "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.response.status) + " " + c.response.body);
        EXPECT_EQ(errorCode(post(c.response, c.mode, c.kept).error()), c.code);
    }

    const auto failed = post(limited, Mode::diagnostic);
    try {
        std::rethrow_exception(failed.error());
    } catch (const webrtc::RemoteDiagnosticUploadFailure& e) {
        EXPECT_EQ(e.statusCode(), 429);
        EXPECT_EQ(e.retryAfterSeconds(), 30.0);
    } catch (...) {
        ADD_FAILURE() << errorCode(failed.error());
    }
}

TEST_F(HostControlPlaneClientTest, TheCapComesBeforeTheStatusAndAnswersAreDecodedStrictly) {
    struct Case {
        int status;
        std::string body;
        std::string code;
    };
    const Case cases[] = {
        {200, paddedTo(kChallenge, 1'048'576), "no error"},
        {200, paddedTo(kChallenge, 1'048'577), "remote_host_control_invalid_response"},
        {401, paddedTo(R"({"error":"invalid_host_credential"})", 1'048'577), "remote_host_control_invalid_response"},
        {200, R"({"id":"0123456789abcdef","challenge":"c"})", "remote_host_control_invalid_response"},
        {200, R"({"id":"0123456789abcdef","challenge":"c","expiresAt":"1"})", "remote_host_control_invalid_response"},
        {200, "", "remote_host_control_invalid_response"},
        {200, R"({"id":"i","challenge":"","expiresAt":-1,"more":true})", "no error"},  // checked by the proof
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " of " + std::to_string(c.body.size()));
        server.setResponse(answer(c.status, c.body));
        EXPECT_EQ(errorCode(run(client.startAuthentication(kCredential)).error()), c.code);
    }
}

TEST_F(HostControlPlaneClientTest, TheChallengeRequestCarriesTheCredentialAndTheMachineIdWhenThereIsOne) {
    server.setResponse(answer(200, kChallenge));
    EXPECT_EQ(run(client.startAuthentication(kCredential)).value(),
              (HostAuthenticationChallenge{"0123456789abcdef", "c", 1}));
    machineId = std::string(64, 'f');
    ASSERT_TRUE(run(client.startAuthentication(kCredential)).succeeded());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/remote-host/auth/start");  // not under "/base"
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].body, R"({"credentialVersion":3,"hostId":"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70"})");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["machineId"], std::string(64, 'f'));
}

TEST(HostControlPlaneURLTest, ThePathReplacesTheBaseURLsPath) {
    EXPECT_EQ(detail::resolvedControlPlaneURL("https://h/base", "/api/v1/remote-host/auth/start"),
              "https://h/api/v1/remote-host/auth/start");
    EXPECT_EQ(detail::resolvedControlPlaneURL("https://h:8443/a/b/?q=1", "/api/v1/remote-host/presence"),
              "https://h:8443/api/v1/remote-host/presence");
    EXPECT_EQ(detail::resolvedControlPlaneURL("not a url", "/api/v1/remote-host/presence"), std::nullopt);
}

TEST(HostControlPlaneWireTest, ProofFieldsUseUnpaddedBase64UrlAndTheClaimBodyKeepsItsMembers) {
    // Standard base64 "+/+/+/8=" (with "+", "/" and "=").
    const HostAuthenticationProof proof{"0123456789abcdef", {0xFB, 0xFF, 0xBF, 0xFB, 0xFF}};
    nlohmann::json body = nlohmann::json::object();
    HostControlPlaneWire::addProof(body, proof);
    EXPECT_EQ(body, nlohmann::json({{"challengeId", "0123456789abcdef"}, {"signature", "-_-_-_8"}}));

    HostControlPlaneWire::ProofBody claim{proof, 0, {}, std::nullopt};
    const auto bare = claim.toJson();
    EXPECT_FALSE(bare.contains("claimDelivery"));
    EXPECT_EQ(bare["waitMs"], 0);
    EXPECT_EQ(bare["features"], nlohmann::json::array());
    claim.features = {"b", "a"};
    const protocol::RemoteHostClaimDelivery delivery("room", {});
    claim.claimDelivery = HostControlPlaneWire::ProofBody::Delivery::of(delivery);
    const auto full = claim.toJson();
    EXPECT_EQ(full["features"], nlohmann::json({"b", "a"}));
    EXPECT_EQ(full["claimDelivery"], nlohmann::json({{"roomId", "room"}, {"requestId", delivery.requestID()}}));
}

TEST(HostControlPlaneRejectionTest, OnlyAnObjectWithATextErrorIsARejection) {
    EXPECT_EQ(HostControlPlaneRejection::decode(bytes(R"({"error":"x","more":1})")), HostControlPlaneRejection{"x"});
    for (const std::string_view body : {"", "{}", R"({"error":5})", R"({"error":null})", "[]", "error"}) {
        EXPECT_EQ(HostControlPlaneRejection::decode(bytes(body)), std::nullopt) << body;
    }
}

TEST(HostControlPlaneOperationsTest, TheClaimsTimeOutStretchesWithItsWait) {
    EXPECT_EQ(HostControlPlaneClient::operations().size(), 14u);
    EXPECT_EQ(HostControlPlaneClient::operation("claimSession").timeout, std::nullopt);
    EXPECT_EQ(HostControlPlaneClient::claimTimeout(15000), 25s);
    EXPECT_EQ(HostControlPlaneClient::claimTimeout(0), 10s);
}

}  // namespace
}  // namespace lumorra::host
