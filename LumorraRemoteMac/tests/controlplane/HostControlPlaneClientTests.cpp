/*
 * Drives HostControlPlaneClient against a scripted loopback HTTP server and checks both
 * directions: the target and JSON body the client sends, and the value or error code it makes of
 * the answer. Most tests set a response, run one coroutine to its end on the fixture's io_context,
 * then read the task's error or value and the last recorded request. The response has to be set
 * before the operation starts, since the server answers with whatever is set at that moment. Later
 * fixtures derive from the first one and add a wall clock, a desktop picture, a signalling-room
 * delivery or upload data. A few tests need no server and check URL resolution, wire encoding and
 * timeouts directly.
 */
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"

#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/desktop/FixedDesktopPictureSource.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "controlplane/ControlPlaneURL.h"
#include "tests/enrollment/EnrollmentTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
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

// The values are, in order, the host id, the credential version and a display name. Only the first
// two show up in the authentication request, whose whole body is compared as text further down.
const HostCredential kCredential{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 3, "Studio Mac"};
// Holds just the three members a challenge needs. Its expiry of 1 is long past, yet tests decode
// it without error, so they rely on startAuthentication not comparing it with a clock.
const std::string kChallenge = R"({"id":"0123456789abcdef","challenge":"c","expiresAt":1})";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Common base of the fixtures that talk to the server. The default client gets a base URL with a
// path, "/base", so every target a test checks also shows that this path is dropped.
class HostControlPlaneClientTest : public ::testing::Test {
protected:
    // Runs the coroutine to completion on io, so a caller can read error() or value() at once. It
    // does not suit an operation that waits for something the test does later; such a test builds
    // its own TestTask and pumps io step by step.
    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) { return finished(io, std::move(op)); }

    // Calls the client's generic post() with an empty body, below the named operations. This lets
    // a test pick the status mode and the kept error texts itself instead of taking those an
    // operation brings along.
    TestTask<std::vector<std::uint8_t>> post(ScriptedResponse response, Mode mode = Mode::mapped,
                                              std::set<std::string> kept = {}) {
        server.setResponse(std::move(response));
        return run(client.post("/api/v1/remote-host/presence", nlohmann::json::object(), 15s, mode, kept));
    }

    // Members are initialised in declaration order, and the client below is built from the
    // server's URL and the session, so both have to stay above it.
    boost::asio::io_context io;
    LoopbackHttpServer server;
    core::HttpClient session{core::HttpClient::Options{}};
    // Read through the lambda when the client asks for it, not when the client is built. A test
    // can therefore assign it between two requests, and the next body carries it.
    std::optional<std::string> machineId;
    HostControlPlaneClient client{server.url("/base"), nullptr, session, [this] { return machineId; }};
};

// The mapping depends on status and error text together. "invalid_host_credential" means revoked
// with 401, but with 500 it is ignored and the result is unavailable. Without a recognised text,
// 401 and 403 become rejected and the other unsuccessful statuses here become unavailable.
TEST_F(HostControlPlaneClientTest, UnsuccessfulStatusesMapToCodes) {
    // These texts pass through unchanged only when the caller lists them as kept. The same 503
    // with "agent_token_mismatch" gives that code with this set, and plain unavailable with a set
    // naming only "agent_session_not_found".
    const std::set<std::string> agent = HostControlPlaneClient::agentClaimErrors();
    ScriptedResponse limited = answer(429, "");
    limited.headers.emplace_back("Retry-After", "30");
    struct Case {
        ScriptedResponse response;
        std::set<std::string> kept;
        Mode mode;
        std::string code;
    };
    // Rows worth noting: {"error":5} is not a text, so the 401 falls back to rejected as if the
    // body were empty; 304 is no success and maps to unavailable; 204 with an empty body succeeds,
    // because post() returns raw bytes and decodes nothing.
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

    // In diagnostic mode the refusal is a typed exception, not a code, so the status and the
    // Retry-After seconds survive for the caller. In mapped mode the same 429 is only
    // "remote_host_control_unavailable".
    const auto failed = post(limited, Mode::diagnostic);
    try {
        std::rethrow_exception(failed.error());
    } catch (const webrtc::RemoteDiagnosticUploadFailure& e) {
        EXPECT_EQ(e.statusCode(), 429);
        EXPECT_EQ(e.retryAfterSeconds(), 30.0);
    } catch (...) {
        // Reached when the exception has another type; naming its code in the failure shows which
        // mapping was taken instead.
        ADD_FAILURE() << errorCode(failed.error());
    }
}

// The size limit is checked first, then the status, then the shape. A 401 that would mean revoked
// reads as an invalid response once its body is one byte over the limit, so an oversized body
// never reaches the error mapping.
TEST_F(HostControlPlaneClientTest, TheCapComesBeforeTheStatusAndAnswersAreDecodedStrictly) {
    struct Case {
        int status;
        std::string body;
        std::string code;
    };
    // The limit is 1,048,576 bytes inclusive: that size passes and 1,048,577 does not. Decoding
    // demands each member with its right type but not a sensible value, which is why an empty
    // challenge and an expiry of -1 pass, and an unknown member is ignored.
    const Case cases[] = {
        {200, paddedTo(kChallenge, 1'048'576), "no error"},
        {200, paddedTo(kChallenge, 1'048'577), "remote_host_control_invalid_response"},
        {401, paddedTo(R"({"error":"invalid_host_credential"})", 1'048'577), "remote_host_control_invalid_response"},
        {200, R"({"id":"0123456789abcdef","challenge":"c"})", "remote_host_control_invalid_response"},
        {200, R"({"id":"0123456789abcdef","challenge":"c","expiresAt":"1"})", "remote_host_control_invalid_response"},
        {200, "", "remote_host_control_invalid_response"},
        {200, R"({"id":"i","challenge":"","expiresAt":-1,"more":true})", "no error"},  // checked by the proof
    };
    // The trace names the size instead of the body, because some bodies are a megabyte long.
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
    // Set between two calls on the same client, so the second request shows that the id is fetched
    // anew for each request.
    machineId = std::string(64, 'f');
    ASSERT_TRUE(run(client.startAuthentication(kCredential)).succeeded());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/remote-host/auth/start");  // not under "/base"
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    // An exact text works here because nlohmann::json keeps object keys sorted, so the member
    // order is fixed. It also proves that no machineId member is sent, not even a null one, while
    // the client has none.
    EXPECT_EQ(requests[0].body, R"({"credentialVersion":3,"hostId":"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70"})");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["machineId"], std::string(64, 'f'));
}

TEST_F(HostControlPlaneClientTest, APlainBaseURLIsRefusedUnlessItNamesALoopbackHost) {
    lumorra::host::testing::expectBaseURLs({{"https://control.lumorra.test", true},
                             {server.url("/"), true},  // plain HTTP to 127.0.0.1
                             {"http://control.lumorra.test", false},
                             {"http://192.168.1.2:8080", false}},
                            [&](const std::string& url) { HostControlPlaneClient(url, nullptr, session); },
                            "remote_host_control_invalid_input");
    // The first endpoint is acceptable and the second is not, so the throw shows that the check
    // does not stop at the first entry of the list.
    auto endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{"https://control.lumorra.test", "http://backup.lumorra.test"});
    EXPECT_THROW(HostControlPlaneClient(std::nullopt, endpoints, session), HostControlPlaneError);
}

TEST(HostControlPlaneURLTest, ThePathReplacesTheBaseURLsPath) {
    EXPECT_EQ(detail::resolvedControlPlaneURL("https://h/base", "/api/v1/remote-host/auth/start"),
              "https://h/api/v1/remote-host/auth/start");
    EXPECT_EQ(detail::resolvedControlPlaneURL("https://h:8443/a/b/?q=1", "/api/v1/remote-host/presence"),
              "https://h:8443/api/v1/remote-host/presence");
    EXPECT_EQ(detail::resolvedControlPlaneURL("not a url", "/api/v1/remote-host/presence"), std::nullopt);
}

// The signature has to use the URL alphabet without padding. The five bytes are chosen so that
// their standard form holds both characters that differ and one "=": "+/+/+/8=" must come out as
// "-_-_-_8".
TEST(HostControlPlaneWireTest, ProofFieldsUseUnpaddedBase64UrlAndTheClaimBodyKeepsItsMembers) {
    // Standard base64 "+/+/+/8=" (with "+", "/" and "=").
    const HostAuthenticationProof proof{"0123456789abcdef", {0xFB, 0xFF, 0xBF, 0xFB, 0xFF}};
    nlohmann::json body = nlohmann::json::object();
    HostControlPlaneWire::addProof(body, proof);
    EXPECT_EQ(body, nlohmann::json({{"challengeId", "0123456789abcdef"}, {"signature", "-_-_-_8"}}));

    // A wait of 0 and an empty feature list are still written, as 0 and []. Only the delivery is
    // left out when there is none.
    HostControlPlaneWire::ProofBody claim{proof, 0, {}, std::nullopt};
    const auto bare = claim.toJson();
    EXPECT_FALSE(bare.contains("claimDelivery"));
    EXPECT_EQ(bare["waitMs"], 0);
    EXPECT_EQ(bare["features"], nlohmann::json::array());
    // Deliberately not in alphabetical order: the list must reach the wire in the order given.
    claim.features = {"b", "a"};
    // The room is an empty weak pointer, which is enough for encoding. The request id is compared
    // with what the delivery itself reports, since the test has no literal for it.
    const protocol::RemoteHostClaimDelivery delivery("room", {});
    claim.claimDelivery = HostControlPlaneWire::ProofBody::Delivery::of(delivery);
    const auto full = claim.toJson();
    EXPECT_EQ(full["features"], nlohmann::json({"b", "a"}));
    EXPECT_EQ(full["claimDelivery"], nlohmann::json({{"roomId", "room"}, {"requestId", delivery.requestID()}}));
}

// Anything else, be it an empty body, an array, a non-text error or plain text that is not JSON,
// yields no rejection instead of throwing. The status mapping depends on this, because refusals
// often arrive with such bodies.
TEST(HostControlPlaneRejectionTest, OnlyAnObjectWithATextErrorIsARejection) {
    EXPECT_EQ(HostControlPlaneRejection::decode(bytes(R"({"error":"x","more":1})")), HostControlPlaneRejection{"x"});
    for (const std::string_view body : {"", "{}", R"({"error":5})", R"({"error":null})", "[]", "error"}) {
        EXPECT_EQ(HostControlPlaneRejection::decode(bytes(body)), std::nullopt) << body;
    }
}

// The time-out is the requested wait plus ten seconds: 15000 ms gives 25 s and 0 gives 10 s. The
// table therefore holds no fixed time-out for claimSession; with one shorter than the wait, the
// client would give up while the server is still holding the poll.
TEST(HostControlPlaneOperationsTest, TheClaimsTimeOutStretchesWithItsWait) {
    EXPECT_EQ(HostControlPlaneClient::operations().size(), 14u);
    EXPECT_EQ(HostControlPlaneClient::operation("claimSession").timeout, std::nullopt);
    EXPECT_EQ(HostControlPlaneClient::claimTimeout(15000), 25s);
    EXPECT_EQ(HostControlPlaneClient::claimTimeout(0), 10s);
}

// Presence through a client that also knows the wallpaper.
class HostPresenceClientTest : public HostControlPlaneClientTest {
protected:
    // Sets an accepted presence answer for every test of this fixture. Tests that only look at
    // request bodies can then publish repeatedly without setting a response again.
    HostPresenceClientTest() { server.setResponse(answer(200, R"({"online":true,"hostId":"h","credentialVersion":3,"expiresAt":9})")); }

    // At least one request must have been recorded, as back() has no meaning on an empty list.
    nlohmann::json lastBody() const { return nlohmann::json::parse(server.requests().back().body); }

    lumorra::testing::TemporaryHome home;
    // Shared with the client below, so a picture set during a test is seen by its next publish. It
    // must stay declared above presenceClient, whose initialiser uses it.
    std::shared_ptr<lumorra::testing::FixedDesktopPictureSource> pictures =
        std::make_shared<lumorra::testing::FixedDesktopPictureSource>();
    HostControlPlaneClient presenceClient{server.url("/"), nullptr, session, [this] { return machineId; },
                                          core::defaultClock(), pictures, io.get_executor()};
    // The two bytes encode to "-_8" in unpadded URL-safe base64; the standard form would be
    // "+/8=". The tests below look for that text.
    const HostAuthenticationProof proof{"0123456789abcdef", {0xFB, 0xFF}};
};

// Optional details are left out of a presence body, not sent as null, so the tests compare the
// full set of keys. A member too many fails just like a missing one.
TEST_F(HostPresenceClientTest, BodiesCarryOnlyWhatIsGiven) {
    using Availability = HostPresenceAvailability;
    // Only the keys are compared here; the values that matter are checked separately after each
    // call.
    const auto expect = [](const nlohmann::json& body, const std::set<std::string>& keys) {
        std::set<std::string> sent;
        for (const auto& [key, value] : body.items()) sent.insert(key);
        EXPECT_EQ(sent, keys);
    };
    const std::set<std::string> always{"challengeId", "signature", "appVersion", "capabilityDigest",
                                       "connectionGeneration", "sessionReady", "availability"};

    // No details, no features, no machine id, no picture.
    ASSERT_TRUE(run(presenceClient.publishPresence(proof, "1.0", "d", "g", true, Availability{})).succeeded());
    nlohmann::json body = lastBody();
    expect(body, always);
    // With nothing missing, the availability object holds the state alone, without an empty
    // missingPermissions list.
    EXPECT_EQ(body["availability"], nlohmann::json({{"state", "ready"}}));
    EXPECT_EQ(body["signature"], "-_8");
    EXPECT_EQ(body["sessionReady"], true);
    EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/presence");

    // This call names every detail as absent and passes an empty feature list. The body must match
    // the short form above, so an empty list is not sent; a session claim, by contrast, does send
    // an empty one.
    ASSERT_TRUE(run(presenceClient.publishPresence(proof, "1.0", "d", "g", false, Availability{}, std::nullopt,
                                                   std::nullopt, std::nullopt, {}))
                    .succeeded());
    expect(lastBody(), always);

    // Everything given, a picture on the desktop.
    machineId = std::string(64, 'm');
    pictures->picture = home.path() / "wallpaper.jpg";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the publish below fingerprints it.
    std::ofstream(*pictures->picture) << "jpeg";
    const Availability blocked{Availability::State::needsPermission, {"screen_recording"}};
    ASSERT_TRUE(run(presenceClient.publishPresence(proof, "1.0", "d", "g", false, blocked, "Studio", "Mac14,13",
                                                   "15.1", {"file.transfer.v1"}))
                    .succeeded());
    body = lastBody();
    std::set<std::string> all = always;
    all.insert({"machineId", "hardwareName", "hardwareModel", "osVersion", "features", "wallpaperVersion"});
    expect(body, all);
    EXPECT_EQ(body["availability"],
              nlohmann::json({{"state", "needs_permission"}, {"missingPermissions", {"screen_recording"}}}));
    // The version has to be the same fingerprint that HostCoverCapture computes for the file, so
    // the expected value comes from that function and not from a literal.
    EXPECT_EQ(body["wallpaperVersion"], HostCoverCapture::fingerprint(*pictures->picture));
    EXPECT_EQ(body["features"], nlohmann::json({"file.transfer.v1"}));
    EXPECT_EQ(body["machineId"], std::string(64, 'm'));

    // The hardware form carries no features; a picture named but gone is no version.
    std::filesystem::remove(*pictures->picture);
    // The picture source still names the removed file, so the missing wallpaperVersion shows that
    // a file which cannot be fingerprinted drops the member without failing the publish. machineId
    // is still set from the previous step, which is why it stays among the expected keys.
    ASSERT_TRUE(run(presenceClient.publishPresence(proof, "1.0", "d", "g", false, Availability{}, "Studio",
                                                   std::nullopt, std::nullopt))
                    .succeeded());
    all = always;
    all.insert({"machineId", "hardwareName"});
    expect(lastBody(), all);
}

// A successful status is not enough: the answer's own flag decides as well. "online": false inside
// a 200 is a rejection, while a 401 goes through the usual status mapping.
TEST_F(HostPresenceClientTest, AnswersAreCheckedAndLeaveIsSent) {
    auto receipt = run(presenceClient.publishPresence(proof, "1.0", "d", "g", true, {}));
    EXPECT_EQ(receipt.value(), HostPresenceReceipt("h", 3, 9, std::nullopt, std::nullopt, std::nullopt));
    server.setResponse(answer(200, R"({"online":false,"hostId":"h","credentialVersion":3,"expiresAt":9})"));
    EXPECT_EQ(errorCode(run(presenceClient.publishPresence(proof, "1.0", "d", "g", true, {})).error()),
              "remote_host_control_rejected");
    server.setResponse(answer(401, R"({"error":"invalid_host_credential"})"));
    EXPECT_EQ(errorCode(run(presenceClient.publishPresence(proof, "1.0", "d", "g", true, {})).error()),
              "remote_host_revoked");

    struct Case {
        std::string body;
        std::string code;
    };
    // A flag that says no and a flag that is absent are different results: false is a rejection,
    // and a missing "ok" makes the whole answer invalid.
    for (const Case& c : {Case{R"({"ok":true})", "no error"}, Case{R"({"ok":false})", "remote_host_control_rejected"},
                          Case{"{}", "remote_host_control_invalid_response"}}) {
        SCOPED_TRACE(c.body);
        server.setResponse(answer(200, c.body));
        EXPECT_EQ(errorCode(run(presenceClient.leavePresence(proof)).error()), c.code);
        EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/presence/leave");
        EXPECT_EQ(lastBody(), nlohmann::json({{"challengeId", "0123456789abcdef"}, {"signature", "-_8"}}));
    }
}

// These texts are compared as literals, version suffix included, so changing one in the client
// needs a matching change here.
TEST(HostControlPlaneClientFeatures, TheFeatureTextsOfOtherParts) {
    EXPECT_EQ(HostControlPlaneClient::displaySwitchFeature(), "display.switch.marker.v2");
    EXPECT_EQ(HostControlPlaneClient::localCursorFeature(), "cursor.local.v1");
    EXPECT_EQ(HostControlPlaneClient::videoCursorFeature(), "cursor.video.v1");
    EXPECT_EQ(HostControlPlaneClient::spriteCursorFeature(), "cursor.sprite.v1");
    EXPECT_EQ(HostControlPlaneClient::iceRestartRequestFeature(), "ice.restartRequest.v1");
    EXPECT_EQ(HostControlPlaneClient::controlReadyRequestFeature(), "control.readyRequest.v1");
}

// Signalling credentials, checked against a wall clock the test sets.
class HostSignalCredentialClientTest : public HostControlPlaneClientTest {
protected:
    // Runs after all members are initialised, so the clock already exists although it is declared
    // further down. From here on time stands still at kNow unless a test moves it.
    HostSignalCredentialClientTest() { clock.setWall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow))); }

    // Milliseconds since the Unix epoch. The expiry tests work one millisecond either side of a
    // limit, which a running clock would make unreliable.
    static constexpr std::int64_t kNow = 1'750'000'000'123;
    // Includes an upper-case letter, a digit and an underscore, so the accepted case covers more
    // than lower-case letters.
    const std::string token = std::string(40, 'a') + "Z9_";  // 43 characters
    const HostAuthenticationProof proof{"0123456789abcdef", {0xFB, 0xFF}};

    // Gives an array of equal, valid entries, so that only the count can decide the result. A
    // count of 0 gives an empty array, not null.
    static nlohmann::json servers(std::size_t count) {
        return nlohmann::json(std::vector<nlohmann::json>(count, nlohmann::json{{"urls", {"stun:10.0.0.1:3478"}}}));
    }
    // Scripts the answer and refreshes in one step. The default session id is a valid UUID, so a
    // refusal in the answer tests comes from the answer and not from the id.
    TestTask<HostSessionSignalCredentials> refresh(const nlohmann::json& answerBody,
                                                   std::string sessionId = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70") {
        server.setResponse(answer(200, answerBody.dump()));
        return run(credentialClient.refreshSessionSignal(proof, std::move(sessionId)));
    }

    lumorra::testing::ManualClock clock;
    // Takes the manual clock by argument, unlike the base fixture's client, which a test of
    // expiries must therefore not use.
    HostControlPlaneClient credentialClient{server.url("/"), nullptr, session, [] { return std::nullopt; }, clock};
};

// A token is exactly 43 characters from the URL-safe base64 alphabet, and its expiry is a whole
// number strictly later than the clock. With the clock at kNow, kNow + 1 passes and kNow itself is
// already too late.
TEST_F(HostSignalCredentialClientTest, TokensAndExpiriesOfTheRoomCredential) {
    struct Case {
        std::string token;
        nlohmann::json expiresAt;
        std::string code;
    };
    // Several bad tokens have the right length in some way of counting: 42 letters plus "=" are 43
    // bytes, and 42 plus an accented letter look like 43 characters. They must fail on the
    // alphabet, so counting alone is not enough. The expiry of kNow + 0.5 lies after the clock, so
    // what rules it out is the fraction and not the time.
    const Case cases[] = {
        {token, kNow + 1, "no error"},
        {token, kNow, "remote_host_control_invalid_response"},
        {token, 1'700'000'000, "remote_host_control_invalid_response"},  // seconds, not milliseconds
        {std::string(42, 'a'), kNow + 1, "remote_host_control_invalid_response"},
        {std::string(44, 'a'), kNow + 1, "remote_host_control_invalid_response"},
        {std::string(42, 'a') + "=", kNow + 1, "remote_host_control_invalid_response"},
        {std::string(42, 'a') + "+", kNow + 1, "remote_host_control_invalid_response"},
        {std::string(42, 'a') + "/", kNow + 1, "remote_host_control_invalid_response"},
        {std::string(42, 'a') + " ", kNow + 1, "remote_host_control_invalid_response"},
        {std::string(42, 'a') + "\xC3\xA9", kNow + 1, "remote_host_control_invalid_response"},
        {std::string(42, 'a') + "e\xCC\x81", kNow + 1, "remote_host_control_invalid_response"},
        {token, static_cast<double>(kNow) + 0.5, "remote_host_control_invalid_response"},
        {token, nullptr, "remote_host_control_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token + " " + c.expiresAt.dump());
        // The additional member goes into every row, including the accepted one, which shows that
        // unknown members are ignored.
        nlohmann::json body{{"signalToken", c.token}, {"extra", true}};
        // A null in the table stands for leaving the member out, so that row tests a missing
        // expiry and not a null one.
        if (!c.expiresAt.is_null()) body["signalTokenExpiresAt"] = c.expiresAt;
        server.setResponse(answer(200, body.dump()));
        auto task = run(credentialClient.requestRoomSignalCredential(proof));
        EXPECT_EQ(errorCode(task.error()), c.code);
        if (c.code == "no error") {
            EXPECT_EQ(task.value(), (HostRoomSignalCredentials{c.token, kNow + 1}));
        }
        EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/room-signal-credential");
        EXPECT_EQ(nlohmann::json::parse(server.requests().back().body),
                  nlohmann::json({{"challengeId", "0123456789abcdef"}, {"signature", "-_8"}}));
    }
}

// One to sixteen servers are allowed, each with at least one URL. A URL needs a lower-case stun,
// stuns, turn or turns scheme, something after the colon and no white space.
TEST_F(HostSignalCredentialClientTest, ServersOfTheSessionCredential) {
    // Wraps a single server in an array, so a row states only the entry under test.
    const auto one = [](nlohmann::json server) { return nlohmann::json::array({std::move(server)}); };
    struct Case {
        nlohmann::json servers;
        std::string code;
    };
    // The length limits are inclusive: 512 characters of user name and 2048 of credential pass,
    // one more fails, and empty texts pass. One bad URL spoils the answer even beside a good one,
    // as in the row with "stun:a" and "stun :a"; the entry is not quietly dropped.
    const Case cases[] = {
        {servers(1), "no error"},
        {servers(16), "no error"},
        {servers(17), "remote_host_control_invalid_response"},
        {servers(0), "remote_host_control_invalid_response"},
        {one({{"urls", nlohmann::json::array()}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"stuns:10.0.0.1:5349", "turn:10.0.0.1:3478?transport=udp", "turns:x"}}}), "no error"},
        {one({{"urls", {"stun:"}}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"turn:"}}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"STUN:10.0.0.1:3478"}}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"udp:10.0.0.1"}}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"turn:10.0.0.1 3478"}}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"turn:10.0.0.1\t"}}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"stun:a", "stun :a"}}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"stun:a"}}, {"username", std::string(512, 'u')}, {"credential", std::string(2048, 'c')}}),
         "no error"},
        {one({{"urls", {"stun:a"}}, {"username", std::string(513, 'u')}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"stun:a"}}, {"credential", std::string(2049, 'c')}}), "remote_host_control_invalid_response"},
        {one({{"urls", {"stun:a"}}, {"username", ""}, {"credential", ""}}), "no error"},
        {nlohmann::json::object(), "remote_host_control_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servers.dump().substr(0, 120));
        auto task = refresh({{"signalToken", token}, {"signalTokenExpiresAt", kNow + 1}, {"iceServers", c.servers}});
        EXPECT_EQ(errorCode(task.error()), c.code);
        if (c.code == "no error") {
            EXPECT_EQ(task.value().iceServers.size(), c.servers.size());
        }
    }
    // Here the server list is missing altogether, which counts as invalid just like an empty one.
    EXPECT_EQ(errorCode(refresh({{"signalToken", token}, {"signalTokenExpiresAt", kNow + 1}}).error()),
              "remote_host_control_invalid_response");
    // The servers are valid and only the token has run out, so the expiry rule of the room
    // credential holds for the session credential too.
    EXPECT_EQ(errorCode(refresh({{"signalToken", token}, {"signalTokenExpiresAt", kNow}, {"iceServers", servers(1)}})
                            .error()),
              "remote_host_control_invalid_response");
}

// The id must have the form of a UUID with dashes, but its letters are not folded: an upper-case
// id stays upper case in the path.
TEST_F(HostSignalCredentialClientTest, TheSessionIdGoesIntoThePathAsGiven) {
    const nlohmann::json valid{{"signalToken", token}, {"signalTokenExpiresAt", kNow + 1}, {"iceServers", servers(1)}};
    ASSERT_TRUE(refresh(valid, "6F1C2A4E-8B3D-4E7F-9A10-2B3C4D5E6F70").succeeded());
    EXPECT_EQ(server.requests().back().target,
              "/api/v1/remote-host/sessions/6F1C2A4E-8B3D-4E7F-9A10-2B3C4D5E6F70/signal-token");
    // Counted after the successful refresh. The comparison at the end shows that a malformed id is
    // refused before anything goes over the network, with a code for invalid input and not for an
    // invalid response.
    const std::size_t sent = server.requests().size();
    for (const std::string id : {"abc", "6f1c2a4e8b3d4e7f9a102b3c4d5e6f70", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(errorCode(refresh(valid, id).error()), "remote_host_control_invalid_input");
    }
    EXPECT_EQ(server.requests().size(), sent);
}

// Claims over HTTP alone and raced against the signalling room.
class HostClaimClientTest : public HostControlPlaneClientTest {
protected:
    // A complete claim answer whose session id tells which way it came, such as "via-room" or
    // "via-http". Its signalTokenExpiresAt of 1 works because these tests rely on a claim not
    // comparing that value with the clock, as the credential refresh does.
    static std::string sessionAnswer(const std::string& id = "s-1") {
        return nlohmann::json{{"session",
                               {{"id", id},
                                {"hostId", "host-1"},
                                {"controllerDeviceId", "ctl-1"},
                                {"state", "signaling"},
                                {"scopes", {"view"}},
                                {"requestedCapabilities",
                                 {{"width", 1920}, {"height", 1080}, {"fps", 60}, {"codecs", {"h264"}}}}}},
                              {"signalToken", std::string(43, 't')},
                              {"signalTokenExpiresAt", 1},
                              {"iceServers", nlohmann::json::array({{{"urls", {"stun:10.0.0.1:3478"}}}})}}
            .dump();
    }
    // Returns a plain text when the claim holds something other than a session, so a comparison
    // fails with a readable value and without an exception from the variant.
    static std::string sessionId(const HostSessionClaim& claim) {
        const auto* session = std::get_if<HostSessionClaim::Session>(&claim.value);
        return session ? session->session.id : "no session";
    }
    static std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
    // There is no real room behind it, as the weak pointer is empty. A test plays the room by
    // calling complete() with the bytes a room would have delivered.
    std::shared_ptr<protocol::RemoteHostClaimDelivery> delivery =
        std::make_shared<protocol::RemoteHostClaimDelivery>("room-7", std::weak_ptr<protocol::RemoteSignalRoom>{});
    const HostAuthenticationProof proof{"0123456789abcdef", {0xFB, 0xFF}};
};

TEST_F(HostClaimClientTest, BodiesCarryTheWaitTheFeaturesAndTheDeliveryWhenGiven) {
    server.setResponse(answer(200, "{}"));
    auto plain = run(client.claimSession(proof, 15000, {"f1"}));
    // An answer of "{}" is a valid result meaning nothing to claim. It equals a default-made claim
    // and is not a decoding error.
    EXPECT_EQ(plain.value(), HostSessionClaim{});
    auto body = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(body["waitMs"], 15000);
    EXPECT_EQ(body["features"], nlohmann::json({"f1"}));
    EXPECT_FALSE(body.contains("claimDelivery"));
    EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/sessions/claim");
    EXPECT_EQ(HostControlPlaneClient::claimTimeout(15000), 25s);
    EXPECT_EQ(HostControlPlaneClient::claimTimeout(0), 10s);

    // The delivery is never completed in this test, so the HTTP answer alone has to end the claim.
    // If the claim waited for both ways, this call would hang.
    ASSERT_TRUE(run(client.claimSession(proof, 0, {}, delivery)).succeeded());
    body = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(body["waitMs"], 0);
    EXPECT_EQ(body["features"], nlohmann::json::array());
    EXPECT_EQ(body["claimDelivery"], nlohmann::json({{"roomId", "room-7"}, {"requestId", delivery->requestID()}}));
}

// The room's answer must end the claim although the HTTP request never gets a reply, and the
// delivery must record that it was the one used.
TEST_F(HostClaimClientTest, ARoomSessionWinsOverAHeldPoll) {
    ScriptedResponse held;
    held.kind = ScriptedResponse::Kind::hold;
    server.setResponse(held);
    // Built directly and not through run(), because the poll is held and the claim cannot finish
    // until the test completes the delivery a few lines further down.
    TestTask<HostSessionClaim> task(io.get_executor(), client.claimSession(proof, 15000, {}, delivery));
    // Waits until the poll has reached the server. Completing the delivery earlier would let the
    // room win before there was any held request to race against.
    testing::runUntil(io, [&] { return !server.requests().empty(); });
    delivery->complete(bytesOf(sessionAnswer("via-room")));
    testing::runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(sessionId(task.value()), "via-room");
    EXPECT_TRUE(delivery->receivedViaRoom());
}

// Only a decodable session of acceptable size may win through the room. For other bytes the claim
// keeps waiting for HTTP, and receivedViaRoom() stays false so that the result is not credited to
// the room.
TEST_F(HostClaimClientTest, WhatTheRoomCannotDecideIsLeftToTheHttpAnswer) {
    std::string oversized = sessionAnswer("too-big");
    // Trailing spaces are legal JSON, so the text would still decode to a session. What rules it
    // out is its size, one byte above the limit that also holds for HTTP answers.
    oversized.resize(1'048'577, ' ');
    // The explicit std::string around the literals gives the braced list one element type, which
    // it needs because its last entry is already a string.
    for (const std::string& roomBytes :
         {std::string(R"({"pendingApprovals":[{"id":"a","hostId":"h","controllerDeviceId":"c","scopes":["view"],"expiresAt":"x"}]})"),
          std::string(R"({"privacyRelease":{"requestId":"r"}})"), std::string("{}"), oversized}) {
        SCOPED_TRACE(roomBytes.substr(0, 40));
        // Each round needs a delivery of its own, since the previous one has already been
        // completed. It is completed before the claim starts, so the room's bytes are there first
        // and still do not win.
        auto roomDelivery =
            std::make_shared<protocol::RemoteHostClaimDelivery>("room-7", std::weak_ptr<protocol::RemoteSignalRoom>{});
        roomDelivery->complete(bytesOf(roomBytes));
        server.setResponse(answer(200, sessionAnswer("via-http")));
        auto task = run(client.claimSession(proof, 15000, {}, roomDelivery));
        EXPECT_EQ(sessionId(task.value()), "via-http");
        EXPECT_FALSE(roomDelivery->receivedViaRoom());
    }
    // With the room silent, a failed poll ends the claim with the mapped HTTP error.
    server.setResponse(answer(503, ""));
    EXPECT_EQ(errorCode(run(client.claimSession(proof, 15000, {}, delivery)).error()), "remote_host_control_unavailable");
    // The test never completed this delivery itself, so a result being present shows that the
    // claim settles it on the way out, also when it fails.
    ASSERT_TRUE(delivery->result());
}

// The answer must name the approval that was decided, compared with case: "AP-1" does not confirm
// "ap-1". Further members are ignored, but a missing id or approval makes the answer invalid.
TEST_F(HostClaimClientTest, TheDecisionAnswerMustEchoTheApproval) {
    struct Case {
        std::string answerBody, code;
    };
    for (const Case& c : {Case{R"({"approval":{"id":"ap-1","extra":1}})", "no error"},
                          Case{R"({"approval":{"id":"AP-1"}})", "remote_host_control_invalid_response"},
                          Case{R"({"approval":{}})", "remote_host_control_invalid_response"},
                          Case{R"({})", "remote_host_control_invalid_response"}}) {
        SCOPED_TRACE(c.answerBody);
        server.setResponse(answer(200, c.answerBody));
        EXPECT_EQ(errorCode(run(client.submitApprovalDecision(proof, "ap-1", HostApprovalDecision::alwaysAllow)).error()),
                  c.code);
        // The whole body is compared, which also fixes the wire spelling: alwaysAllow goes out as
        // "always_allow".
        EXPECT_EQ(nlohmann::json::parse(server.requests().back().body),
                  nlohmann::json({{"challengeId", "0123456789abcdef"},
                                  {"signature", "-_8"},
                                  {"approvalId", "ap-1"},
                                  {"decision", "always_allow"}}));
    }
}

// Session state reports and agent sessions, each row one request.
class HostReportClientTest : public HostControlPlaneClientTest {
protected:
    // Returns only the names of the members in the last body, for tests about what is left out. A
    // member sent as null would still be listed and make the comparison fail.
    std::set<std::string> sentKeys() const {
        std::set<std::string> keys;
        const nlohmann::json body = nlohmann::json::parse(server.requests().back().body);
        for (const auto& [key, value] : body.items()) keys.insert(key);
        return keys;
    }
    // Reports for the fixed session "Sess-1". Its mixed case lets the tests notice if the id were
    // changed on the way out or compared without case on the way back.
    TestTask<void> report(ScriptedResponse response, std::optional<std::string> state,
                          std::optional<std::string> pathType = std::nullopt,
                          std::optional<std::string> closeReason = std::nullopt) {
        server.setResponse(std::move(response));
        return run(client.reportSessionState(proof, "Sess-1", std::move(state), std::move(pathType), std::move(closeReason)));
    }
    const HostAuthenticationProof proof{"0123456789abcdef", {0xFB, 0xFF}};
    const ScriptedResponse confirmed = answer(200, R"({"session":{"id":"Sess-1"}})");
};

TEST_F(HostReportClientTest, StateBodiesCarryOnlyWhatIsGiven) {
    ASSERT_TRUE(report(confirmed, "connected").succeeded());
    EXPECT_EQ(sentKeys(), (std::set<std::string>{"challengeId", "signature", "sessionId", "state"}));
    EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/sessions/state");
    // The state itself is optional too: a report may carry nothing but a new path type.
    ASSERT_TRUE(report(confirmed, std::nullopt, "relay").succeeded());
    EXPECT_EQ(sentKeys(), (std::set<std::string>{"challengeId", "signature", "sessionId", "pathType"}));
    ASSERT_TRUE(report(confirmed, "closed", "tcpFallback", std::string(64, 'r')).succeeded());
    EXPECT_EQ(sentKeys(),
              (std::set<std::string>{"challengeId", "signature", "sessionId", "state", "pathType", "closeReason"}));
    const auto body = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(body["sessionId"], "Sess-1");
    EXPECT_EQ(body["closeReason"], std::string(64, 'r'));
}

// A 200 confirms a report only if it repeats the session id exactly, so "sess-1" and "Sess-2" both
// fail and so does a bare {"ok":true}. Failing statuses go through the usual mapping before any of
// this is looked at.
TEST_F(HostReportClientTest, StateAnswersMustEchoTheSession) {
    struct Case {
        ScriptedResponse response;
        std::string code;
    };
    const Case cases[] = {
        {confirmed, "no error"},
        {answer(200, R"({"session":{"id":"Sess-1","state":"closed"},"extra":[1]})"), "no error"},
        {answer(200, R"({"session":{"id":"sess-1"}})"), "remote_host_control_invalid_response"},
        {answer(200, R"({"session":{"id":"Sess-2"}})"), "remote_host_control_invalid_response"},
        {answer(200, R"({"ok":true})"), "remote_host_control_invalid_response"},
        {answer(200, R"({"session":{}})"), "remote_host_control_invalid_response"},
        {answer(403, ""), "remote_host_control_rejected"},
        {answer(404, R"({"error":"remote_session_not_found"})"), "remote_session_not_found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.response.status) + " " + c.response.body);
        EXPECT_EQ(errorCode(report(c.response, "streaming").error()), c.code);
    }
}

// Both source and initiator may be absent, but one that is present must be complete where it
// counts: a source needs its deviceId while the name may be missing, and an initiator needs its
// label beside the kind.
TEST_F(HostReportClientTest, AgentClaimAnswers) {
    using protocol::AgentControlInitiator;
    using protocol::AgentControlParty;
    struct Case {
        ScriptedResponse response;
        std::string code;
        // The default lets the failing rows leave the session out; it is compared only when no
        // error is expected.
        HostAgentClaimedSession session = {};
    };
    // Adjacent string literals are joined, so the split bodies are one JSON text. The row with
    // "ok": false carries an otherwise complete session, so the flag alone makes it invalid. The
    // last rows show that this operation keeps the agent error texts even with a 503, whereas an
    // unknown text becomes unavailable.
    const Case cases[] = {
        {answer(200, R"({"ok":true,"session":{"sessionId":"s"}})"), "no error", {"s", std::nullopt, std::nullopt}},
        {answer(200, R"({"ok":true,"session":{"sessionId":"s","source":{"deviceId":"d"},"extra":1}})"), "no error",
         {"s", AgentControlParty{"d", std::nullopt}, std::nullopt}},
        {answer(200, R"({"ok":true,"session":{"sessionId":"s","source":{"deviceId":"d","name":"Phone"},)"
                     R"("initiator":{"kind":"agent","label":"Claude"}}})"),
         "no error", {"s", AgentControlParty{"d", "Phone"}, AgentControlInitiator{"agent", "Claude"}}},
        {answer(200, R"({"ok":true,"session":{"sessionId":"s","source":{"name":"Phone"}}})"),
         "remote_host_control_invalid_response"},
        {answer(200, R"({"ok":true,"session":{"sessionId":"s","initiator":{"kind":"agent"}}})"),
         "remote_host_control_invalid_response"},
        {answer(200, R"({"ok":false,"session":{"sessionId":"s","source":{"deviceId":"d"},)"
                     R"("initiator":{"kind":"agent","label":"Claude"}}})"),
         "remote_host_control_invalid_response"},
        {answer(200, R"({"ok":true})"), "remote_host_control_invalid_response"},
        {answer(503, R"({"error":"agent_token_mismatch"})"), "agent_token_mismatch"},
        {answer(404, R"({"error":"agent_session_not_found"})"), "agent_session_not_found"},
        {answer(503, R"({"error":"other"})"), "remote_host_control_unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.response.status) + " " + c.response.body);
        server.setResponse(c.response);
        auto task = run(client.claimAgentSession(proof, "s", std::string(64, 'a')));
        EXPECT_EQ(errorCode(task.error()), c.code);
        if (c.code == "no error") {
            EXPECT_EQ(task.value(), c.session);
        }
        EXPECT_EQ(nlohmann::json::parse(server.requests().back().body),
                  nlohmann::json({{"challengeId", "0123456789abcdef"},
                                  {"signature", "-_8"},
                                  {"sessionId", "s"},
                                  {"tokenSha256", std::string(64, 'a')}}));
    }
}

// A closed session is a result here, not an error: "ok": false with "session_closed" and a reason
// returns that reason. The same refusal without a reason, or with another error text, is an
// invalid response.
TEST_F(HostReportClientTest, AgentStateAnswers) {
    struct Case {
        ScriptedResponse response;
        std::string code;
        std::optional<std::string> closed = std::nullopt;
    };
    // With "ok": true the error and reason beside it are ignored and no close reason is returned.
    // Of the two refusals, the 404 text is passed on as it is, while
    // "agent_session_not_authorized" is not kept and the 403 decides, giving rejected.
    const Case cases[] = {
        {answer(200, R"({"ok":true})"), "no error"},
        {answer(200, R"({"ok":true,"error":"session_closed","closeReason":"x"})"), "no error"},
        {answer(200, R"({"ok":false,"error":"session_closed","closeReason":"x"})"), "no error", "x"},
        {answer(200, R"({"ok":false,"error":"session_closed"})"), "remote_host_control_invalid_response"},
        {answer(200, R"({"ok":false,"error":"other","closeReason":"x"})"), "remote_host_control_invalid_response"},
        {answer(200, R"({"ok":false})"), "remote_host_control_invalid_response"},
        {answer(403, R"({"error":"agent_session_not_authorized"})"), "remote_host_control_rejected"},
        {answer(404, R"({"error":"agent_session_not_found"})"), "agent_session_not_found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.response.status) + " " + c.response.body);
        server.setResponse(c.response);
        auto task = run(client.reportAgentState(proof, "s", "paused", std::nullopt, std::nullopt));
        EXPECT_EQ(errorCode(task.error()), c.code);
        if (c.code == "no error") {
            EXPECT_EQ(task.value(), c.closed);
        }
        // Absent reasons are sent as explicit nulls here, unlike in reportSessionState, which
        // leaves absent members out. Making the two alike would break one of these expectations.
        EXPECT_EQ(nlohmann::json::parse(server.requests().back().body),
                  nlohmann::json({{"challengeId", "0123456789abcdef"},
                                  {"signature", "-_8"},
                                  {"sessionId", "s"},
                                  {"agentState", "paused"},
                                  {"agentReason", nullptr},
                                  {"closeReason", nullptr}}));
    }
    server.setResponse(answer(200, R"({"ok":true})"));
    ASSERT_TRUE(run(client.reportAgentState(proof, "s", "closed", "user", "done")).succeeded());
    const auto body = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(body["agentReason"], "user");
    EXPECT_EQ(body["closeReason"], "done");
}

}  // namespace
}  // namespace lumorra::host

namespace lumorra::host {
namespace {

// Repeats a whole text, not a single char, which is what a letter of more than one byte in UTF-8
// needs; the std::string constructor can repeat one byte only.
std::string repeatedText(std::string_view unit, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return text;
}

// Keeps one path chunk and one diagnostic batch as the data to upload. The helpers script the
// answer and send it, and tests compare later receipts and bodies with these same objects.
class HostUploadClientTest : public HostControlPlaneClientTest {
protected:
    // The epoch and index matter beyond the request: a receipt is accepted only if it repeats
    // "epoch-7" and 5.
    HostUploadClientTest() {
        chunk.sessionID = kSession;
        chunk.epoch = "epoch-7";
        chunk.role = "host";
        chunk.index = 5;
        batch.version = "1.2.3";
    }
    TestTask<void> cover(ScriptedResponse response, std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xFB}) {
        server.setResponse(std::move(response));
        return run(client.uploadCover(proof, std::move(jpeg)));
    }
    TestTask<std::vector<std::string>> diagnostics(ScriptedResponse response, std::string session = kSession) {
        server.setResponse(std::move(response));
        return run(client.uploadDiagnostics(proof, std::move(session), batch));
    }
    TestTask<webrtc::RemotePathArtifactReceipt> artifact(ScriptedResponse response, std::string session = kSession) {
        server.setResponse(std::move(response));
        return run(client.uploadPathArtifact(proof, std::move(session), chunk));
    }
    nlohmann::json lastBody() const { return nlohmann::json::parse(server.requests().back().body); }
    // Builds an acceptance with the given number of ids, each of the given length, so count and
    // length can be pushed past their limits separately.
    static std::string accepted(std::size_t count, std::size_t characters) {
        nlohmann::json ids = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) ids.push_back(std::string(characters, 'a'));
        return nlohmann::json{{"ok", true}, {"accepted", ids}}.dump();
    }
    // Takes the typed failure out of a task's error. Any other exception marks the test as failed
    // and yields a placeholder with status 0, so the caller's comparisons still run and report
    // too.
    static webrtc::RemoteDiagnosticUploadFailure uploadFailure(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const webrtc::RemoteDiagnosticUploadFailure& e) {
            return e;
        } catch (...) {
            ADD_FAILURE() << errorCode(error);
        }
        return {0, std::nullopt, {}};
    }

    // Static because it serves as a default argument of the helpers above, where a non-static
    // member is not allowed.
    static inline const std::string kSession = "0F1C2A4E-8B3D-4E7F-9A10-2B3C4D5E6F70";
    const HostAuthenticationProof proof{"0123456789abcdef", {0xFB, 0xFF}};
    webrtc::RemotePathChunk chunk;
    webrtc::RemoteDiagnosticBatch batch;
};

// The digest is judged by its number of characters alone. Sixty-four times "z" passes although it
// is not hexadecimal, and so do sixty-four accented letters, which take more than 64 bytes; 63 and
// 65 characters fail.
TEST_F(HostUploadClientTest, CoverAnswersNeedADigestOf64CharactersAndAnUpdateTime) {
    struct Case {
        std::string body;
        std::string code;
    };
    // Begins with a comma so it can follow the digest member directly; the row without it tests a
    // missing update time.
    const std::string updated = R"(,"coverUpdatedAt":"x")";
    const Case cases[] = {
        {R"({"coverSha256":")" + std::string(64, 'z') + "\"" + updated + "}", "no error"},
        {R"({"coverSha256":")" + repeatedText("é", 64) + "\"" + updated + "}", "no error"},
        {R"({"coverSha256":")" + std::string(63, 'a') + "\"" + updated + "}", "remote_host_control_invalid_response"},
        {R"({"coverSha256":")" + std::string(65, 'a') + "\"" + updated + "}", "remote_host_control_invalid_response"},
        {R"({"coverSha256":")" + std::string(64, 'a') + "\"}", "remote_host_control_invalid_response"},
        {R"({"coverUpdatedAt":"x"})", "remote_host_control_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorCode(cover(answer(200, c.body)).error()), c.code);
    }
}

// One body uses two encodings. The image bytes FF D8 FF FB become "/9j/+w==" in standard base64
// with padding, while the signature beside them stays "-_8". Using one encoder for both would
// break one of them.
TEST_F(HostUploadClientTest, TheCoverBodyCarriesPaddedBase64BesideAnUnpaddedUrlSafeSignature) {
    const std::string ok = R"({"coverSha256":")" + std::string(64, 'a') + R"(","coverUpdatedAt":"x"})";
    ASSERT_TRUE(cover(answer(200, ok), {0xFF, 0xD8, 0xFF, 0xFB}).succeeded());
    EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/cover");
    EXPECT_EQ(lastBody(), (nlohmann::json{{"challengeId", "0123456789abcdef"}, {"signature", "-_8"},
                                          {"imageBase64", "/9j/+w=="}}));
}

// At most 64 ids are accepted, each exactly 64 characters long, and an empty list is fine. One bad
// entry makes the whole answer invalid.
TEST_F(HostUploadClientTest, DiagnosticsAnswersAreBoundedAndReturnedUnchanged) {
    struct Case {
        std::string body;
        std::string code;
    };
    const Case cases[] = {
        {accepted(64, 64), "no error"},
        {accepted(65, 64), "remote_host_control_invalid_response"},
        {accepted(1, 63), "remote_host_control_invalid_response"},
        {accepted(1, 65), "remote_host_control_invalid_response"},
        {R"({"ok":false,"accepted":[]})", "remote_host_control_invalid_response"},
        {R"({"ok":true})", "remote_host_control_invalid_response"},
        {R"({"ok":true,"accepted":[1]})", "remote_host_control_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        EXPECT_EQ(errorCode(diagnostics(answer(200, c.body)).error()), c.code);
    }
    EXPECT_EQ(diagnostics(answer(200, R"({"ok":true,"accepted":[]})")).value(), std::vector<std::string>{});
    // The ids come back unsorted and with a repetition, so a client that sorted them or removed
    // duplicates would fail here.
    const std::string b(64, 'b'), a(64, 'a');
    const std::string ordered = nlohmann::json{{"ok", true}, {"accepted", {b, a, b}}}.dump();
    EXPECT_EQ(diagnostics(answer(200, ordered)).value(), (std::vector<std::string>{b, a, b}));

    EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/sessions/" + kSession + "/diagnostics");
    EXPECT_EQ(lastBody()["batch"], batch.toJson());
    // The three members are the two proof fields and the batch; the session id travels only in the
    // path.
    EXPECT_EQ(lastBody().size(), 3u);
}

TEST_F(HostUploadClientTest, DiagnosticRefusalsCarryTheStatusAndTheRetryTime) {
    struct Case {
        std::optional<std::string> retryAfter;
        std::optional<double> seconds;
    };
    // The retry time is kept between one second and one hour: "0" becomes 1, "7200" becomes 3600
    // and "30" stays. A header that is no number counts as absent, and the refusal keeps its
    // status without a time.
    const Case cases[] = {{"30", 30.0}, {"0", 1.0}, {"7200", 3600.0}, {"soon", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retryAfter.value_or("none"));
        ScriptedResponse limited = answer(429, "");
        if (c.retryAfter) limited.headers.emplace_back("Retry-After", *c.retryAfter);
        const auto failure = uploadFailure(diagnostics(limited).error());
        EXPECT_EQ(failure.statusCode(), 429);
        EXPECT_EQ(failure.retryAfterSeconds(), c.seconds);
    }
    // Over the cap or undecodable, a diagnostic answer is still an invalid one.
    EXPECT_EQ(errorCode(diagnostics(answer(200, paddedTo(accepted(0, 0), 1'048'577))).error()),
              "remote_host_control_invalid_response");
    EXPECT_EQ(errorCode(artifact(answer(200, "[")).error()), "remote_host_control_invalid_response");
    // The path artifact upload reports refusals in the same typed way, so its caller can read the
    // status too.
    EXPECT_EQ(uploadFailure(artifact(answer(503, "")).error()).statusCode(), 503);
    // The cover and the wallpaper reply map their refusals to codes.
    EXPECT_EQ(errorCode(cover(answer(429, "")).error()), "remote_host_control_unavailable");
    server.setResponse(answer(429, ""));
    EXPECT_EQ(errorCode(run(client.replyWallpaper(proof, {}, {})).error()), "remote_host_control_unavailable");
}

// The id is checked before the request is made, and so is the batch, which has to be turned into
// JSON first. The empty request list at the end covers both.
TEST_F(HostUploadClientTest, NothingIsSentForASessionIdThatIsNoUuidOrABatchJsonCannotHold) {
    EXPECT_EQ(errorCode(diagnostics(answer(200, accepted(0, 0)), "abc").error()), "remote_host_control_invalid_input");
    webrtc::RemoteDiagnosticEvent event;
    event.id = std::string(64, 'e');
    // JSON has no way to write infinity. The writer's own error reaches the caller under its own
    // name and is not turned into one of the control plane codes.
    event.timestamp = std::numeric_limits<double>::infinity();
    batch.events.push_back(event);
    EXPECT_EQ(errorCode(diagnostics(answer(200, accepted(0, 0))).error()), "JsonWriteError.nonFiniteNumber");
    EXPECT_TRUE(server.requests().empty());
}

// A receipt has to confirm this very chunk: "ok" must be true and both epoch and index must match
// what was sent. This keeps an answer about another chunk from being taken as delivery.
TEST_F(HostUploadClientTest, PathArtifactReceiptsMustBeForTheChunkSent) {
    struct Case {
        std::string body;
        std::string code;
    };
    // The clock is optional and null counts as absent, but one that is present must be complete:
    // without "node" the receipt is invalid. An index of 5.5 is refused and not cut down to 5.
    const Case cases[] = {
        {R"({"ok":true,"epoch":"epoch-7","index":5})", "no error"},
        {R"({"ok":true,"epoch":"epoch-7","index":4})", "remote_host_control_invalid_response"},
        {R"({"ok":true,"epoch":"epoch-8","index":5})", "remote_host_control_invalid_response"},
        {R"({"ok":false,"epoch":"epoch-7","index":5})", "remote_host_control_invalid_response"},
        {R"({"ok":true,"epoch":"epoch-7","index":5,"clock":null})", "no error"},
        {R"({"ok":true,"epoch":"epoch-7","index":5,"clock":{"s2":1,"s3":2}})", "remote_host_control_invalid_response"},
        {R"({"ok":true,"epoch":"epoch-7","index":5.5})", "remote_host_control_invalid_response"},
        {R"({"ok":true,"index":5})", "remote_host_control_invalid_response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorCode(artifact(answer(200, c.body)).error()), c.code);
    }

    const auto receipt =
        artifact(answer(200, R"({"ok":true,"epoch":"epoch-7","index":5,"clock":{"s2":1.25,"s3":1.5,"node":"n1"},"x":0})"))
            .value();
    EXPECT_EQ(receipt.clock, (webrtc::RemotePathArtifactReceipt::ServerClock{1.25, 1.5, "n1"}));
    // The client leaves the session id to its caller.
    ASSERT_TRUE(artifact(answer(200, R"({"ok":true,"epoch":"epoch-7","index":5})"), "not-a-uuid").succeeded());
    // Unlike the diagnostics upload, this one puts the id into the path without checking that it
    // is a UUID, so a caller has to pass a valid one.
    EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/sessions/not-a-uuid/path-artifacts");
    EXPECT_EQ(lastBody()["chunk"], chunk.toJson());
}

// Both true and false are fine, as only the presence of a real boolean is checked; the text "yes"
// does not count as one.
TEST_F(HostUploadClientTest, WallpaperRepliesNeedOnlyABooleanAcceptance) {
    const protocol::RemoteWallpaperQuery query{{1, 2, 3, 4}, std::string(64, 'c')};
    const protocol::RemoteWallpaperEnvelope envelope{{5, 6}, {7}};
    struct Case {
        std::string body;
        std::string code;
    };
    for (const Case& c : {Case{R"({"accepted":false})", "no error"}, Case{R"({"accepted":true})", "no error"},
                          Case{"{}", "remote_host_control_invalid_response"},
                          Case{R"({"accepted":"yes"})", "remote_host_control_invalid_response"}}) {
        SCOPED_TRACE(c.body);
        server.setResponse(answer(200, c.body));
        EXPECT_EQ(errorCode(run(client.replyWallpaper(proof, query, envelope)).error()), c.code);
    }
    EXPECT_EQ(server.requests().back().target, "/api/v1/remote-host/wallpaper/reply");
    // The binary fields use standard base64 with padding: the bytes 1, 2, 3, 4 give "AQIDBA==", 5
    // and 6 give "BQY=" and 7 gives "Bw==". The version is already text and goes out unchanged,
    // and the signature keeps its unpadded form.
    EXPECT_EQ(lastBody(), (nlohmann::json{{"challengeId", "0123456789abcdef"}, {"signature", "-_8"},
                                          {"publicKey", "AQIDBA=="}, {"version", std::string(64, 'c')},
                                          {"sender", "BQY="}, {"sealed", "Bw=="}}));
}

}  // namespace
}  // namespace lumorra::host
