#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"
#include "tests/runtime/MacRuntimeBench.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using namespace runtime_doubles;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::LoopbackWebSocketServer;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using Json = nlohmann::json;

const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";
const std::string kRoomID = "0b7e2c1d-5a4f-4e3b-9c8d-7f6e5d4c3b2a";
const std::string kServiceHost = "control.lumorra.test";
const std::string kRoomToken = std::string(40, 'R') + "a_-";
const std::string kCredentialPath = "/api/v1/remote-host/room-signal-credential";
const std::string kClaimPath = "/api/v1/remote-host/sessions/claim";
const std::string kUnavailable = "host room signal unavailable: ";

const lumorra::testing::CertificateChain& serviceChain() {
    static const lumorra::testing::CertificateChain chain = lumorra::testing::makeCertificateChain(kServiceHost);
    return chain;
}

Json readyFrame() {
    return Json{{"type", "roomReady"}, {"routingVersion", 1}, {"claimDeliveryVersion", 1}, {"roomId", kRoomID}};
}

// The control plane over HTTP for the room's credential and the claim; the challenge is scripted and
// everything else is unavailable.
class HttpRoomControlPlane final : public lumorra::testing::UnavailableHostControlPlane {
public:
    HttpRoomControlPlane(std::string baseURL, core::HttpClient& http, core::Clock& clock)
        : client_(std::move(baseURL), nullptr, http, [] { return std::optional<std::string>(std::string(64, '0')); },
                  clock) {}

    using lumorra::testing::UnavailableHostControlPlane::claimSession;

    core::asio::awaitable<host::HostAuthenticationChallenge> startAuthentication(host::HostCredential) override {
        co_return host::HostAuthenticationChallenge{"challenge-0000000001", "nonce", 4'000'000'000'000};
    }
    core::asio::awaitable<host::HostRoomSignalCredentials> requestRoomSignalCredential(
        host::HostAuthenticationProof proof) override {
        return client_.requestRoomSignalCredential(std::move(proof));
    }
    core::asio::awaitable<host::HostSessionClaim> claimSession(
        host::HostAuthenticationProof proof, std::int64_t wait, std::vector<std::string> features,
        std::shared_ptr<protocol::RemoteHostClaimDelivery> delivery) override {
        return client_.claimSession(std::move(proof), wait, std::move(features), std::move(delivery));
    }

private:
    host::HostControlPlaneClient client_;
};

class MacRuntimeHostRoomTest : public ::testing::Test, protected MacRuntimeBench {
protected:
    MacRuntimeHostRoomTest() {
        control.setResponder([this](const RecordedRequest& request) {
            ScriptedResponse response;
            if (request.target == kCredentialPath) {
                response.status = credentialStatus.load();
                response.body = Json{{"signalToken", kRoomToken}, {"signalTokenExpiresAt", 4'000'000'000'000}}.dump();
            } else if (request.target == kClaimPath) {
                response.kind = ScriptedResponse::Kind::hold;  // the long poll that the room answers first
            } else {
                response.status = 503;
            }
            return response;
        });
    }
    ~MacRuntimeHostRoomTest() override { shutDown(built, sessions); }

    // A host runtime whose room opens on `bases` (the room server by default).
    void make(std::vector<std::string> bases = {}) {
        if (bases.empty()) bases.push_back(roomBase());
        auto service = std::make_unique<HttpRoomControlPlane>(control.url("/"), http, clock);
        MacRuntimeEnvironment environment = this->environment();
        environment.endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::move(bases), clock);
        core::WebSocketClient::Options options;
        options.network = lumorra::testing::pinnedLoopback(serviceChain().root, {serviceChain().leaf.spkiSha256},
                                                           {kServiceHost});
        environment.webSocketSession = std::make_shared<core::WebSocketClient>(options);
        environment.makeSession = [this](MacRemoteSessionRequest request) {
            auto session = std::make_shared<FakeSession>(std::move(request));
            sessions.push_back(session);
            return session;
        };
        environment.exit = [](int) {};
        built = std::make_shared<MacRuntime>(
            std::make_shared<lumorra::testing::FixedHostPermissions>(), store,
            std::make_shared<UnusedEnrollmentService>(), std::move(service), nullptr, MacRuntime::FeedbackClock{},
            std::make_shared<IdleLaunchAtLogin>(), std::make_shared<IdleAgentService>(),
            std::make_shared<IdleAgentService>(), std::make_shared<IdleStatusStore>(),
            std::make_shared<SystemMacRemoteHostRecycler>(), nullptr, MacRemoteProcessRole::host,
            MacRuntime::defaultPresenceInterval, std::make_shared<SystemMacAppRelauncher>(),
            std::make_shared<FakePowerBackend>(), std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(),
            false, std::move(environment));
        enrol(*built);
        if (HasFatalFailure()) return;
        bind({kHostID, 3, "Studio Mac"}, *context);
    }

    std::string roomBase(std::uint16_t port = 0) const {
        return "https://" + kServiceHost + ":" + std::to_string(port ? port : room.port()) + "/edge";
    }

    void pump(const std::function<bool()>& done) { lumorra::testing::pumpUntil(runtime, clock, done); }

    std::vector<RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : control.requests()) {
            if (request.target == path) found.push_back(request);
        }
        return found;
    }

    // Until the room server holds the `count`th connection open on its side and the client's.
    void opened(std::size_t count) {
        pump([&] { return room.handshakes().size() >= count; });
        const std::size_t answered = room.pongs();
        room.ping();
        pump([&] { return room.pongs() > answered; });
    }

    // Opens a warm-up's connection, sends it `first` and waits for the warm-up to end.
    void answer(const Json& first) {
        const std::size_t count = room.handshakes().size() + 1;
        built->warmHostRoomSignal(kHostID);
        opened(count);
        room.sendText(first.dump());
        pump([&] { return !built->hostRoomWarmup(); });
    }

    void closedWith(std::size_t count) {
        pump([&] { return room.closeCodes().size() >= count; });
    }

    LoopbackHttpServer control;
    LoopbackWebSocketServer room{LoopbackWebSocketServer::Options{
        .tls = lumorra::testing::servedChain(serviceChain().leaf, serviceChain().intermediate)}};
    std::atomic<int> credentialStatus{200};
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::shared_ptr<MacRuntime> built;
};

TEST(MacRuntimeHostRoomURL, KeepsTheBasePathAndCarriesExactlyTheThreeQueryItems) {
    const std::string tail = "/api/v1/remote-host/room-signal?hostId=h1&generation=g1&routing=1";
    const struct {
        std::string base;
        std::optional<std::string> url;
    } cases[] = {
        {"https://control.lumorra.test", "wss://control.lumorra.test" + tail},
        {"https://control.lumorra.test:8443/edge/", "wss://control.lumorra.test:8443/edge" + tail},
        {"http://127.0.0.1:9000/a?routing=2&x=1", "wss://127.0.0.1:9000/a" + tail},
        {"not a url", std::nullopt},
        {"", std::nullopt},
        {"https:/no-host", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(MacRuntime::hostRoomURL(c.base, "h1", "g1"), c.url);
    }
    // A host id cannot add query items of its own.
    const std::optional<std::string> odd = MacRuntime::hostRoomURL("https://c.test", "h&routing=2", "g");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->find("&routing=2"), std::string::npos) << *odd;
}

TEST_F(MacRuntimeHostRoomTest, OpensOnTheCurrentBaseURLWithTheRoomTokenOnce) {
    make();
    built->warmHostRoomSignal(kHostID);
    built->warmHostRoomSignal(kHostID);
    opened(1);
    EXPECT_EQ(requestsTo(kCredentialPath).size(), 1u) << "a running warm-up is not started again";
    const RecordedRequest handshake = room.handshakes().at(0);
    EXPECT_EQ(handshake.target, "/edge/api/v1/remote-host/room-signal?hostId=" + kHostID +
                                    "&generation=" + built->processGeneration() + "&routing=1");
    EXPECT_EQ(handshake.header("Authorization"), "Bearer " + kRoomToken);
    EXPECT_EQ(handshake.serverName, kServiceHost) << "wss to the base URL's host";

    room.sendText(readyFrame().dump());
    pump([&] { return !built->hostRoomWarmup(); });
    ASSERT_TRUE(built->hostRoomSignal());
    EXPECT_TRUE(built->hostRoomSignal()->isConnected());
    EXPECT_EQ(log->count("host room signal ready"), 1);

    built->warmHostRoomSignal(kHostID);
    EXPECT_FALSE(built->hostRoomWarmup()) << "a connected room is kept";
    clock.runUntilIdle();
    EXPECT_EQ(requestsTo(kCredentialPath).size(), 1u);
}

TEST_F(MacRuntimeHostRoomTest, TheFirstFrameDecidesTheRoom) {
    make();
    Json noClaims = readyFrame();
    noClaims.erase("claimDeliveryVersion");
    Json version2 = readyFrame();
    version2["routingVersion"] = 2;
    Json unversioned = readyFrame();
    unversioned.erase("routingVersion");
    const struct {
        const char* name;
        Json first;
        bool room;
        bool claims;
    } rows[] = {
        {"ready with claim delivery", readyFrame(), true, true},
        {"ready without claim delivery", noClaims, true, false},
        {"routing version 2", version2, false, false},
        {"no routing version", unversioned, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log->clear();
        const std::size_t closes = room.closeCodes().size();
        answer(row.first);
        const std::shared_ptr<protocol::RemoteSignalRoom> made = built->hostRoomSignal();
        ASSERT_EQ(made != nullptr, row.room);
        if (row.room) {
            EXPECT_EQ(log->count("host room signal ready"), 1);
            EXPECT_EQ(log->countStartingWith(kUnavailable), 0);
            const std::shared_ptr<protocol::RemoteHostClaimDelivery> delivery = made->prepareHostClaim();
            ASSERT_EQ(delivery != nullptr, row.claims) << "claims arrive over the room only with a claim room id";
            if (delivery) {
                EXPECT_EQ(delivery->roomID(), kRoomID);
                delivery->cancel();
            }
            const std::shared_ptr<protocol::RemoteSignalSocket> channel = made->acquire();
            EXPECT_TRUE(channel) << "a session can borrow the room's socket";
            if (channel) channel->cancel(1000);
            built->invalidateHostRoom();
        } else {
            EXPECT_EQ(log->count(kUnavailable + "remote_host_setup_failed"), 1);
            EXPECT_EQ(log->countStartingWith(kUnavailable), 1);
            EXPECT_EQ(log->count("host room signal ready"), 0);
        }
        closedWith(closes + 1);
        EXPECT_EQ(room.closeCodes().back(), 1001);
    }
}

TEST_F(MacRuntimeHostRoomTest, NoFirstFrameInTenSecondsClosesAndInvalidatesWithoutALine) {
    make();
    built->warmHostRoomSignal(kHostID);
    opened(1);
    const core::Uuid epoch = built->hostRoomEpoch();
    advance(9750ms);
    EXPECT_TRUE(built->hostRoomWarmup());
    EXPECT_EQ(built->hostRoomEpoch(), epoch);
    advance(250ms);
    EXPECT_NE(built->hostRoomEpoch(), epoch);
    EXPECT_FALSE(built->hostRoomWarmup());
    closedWith(1);
    EXPECT_EQ(room.closeCodes(), std::vector<std::uint16_t>{1001});
    clock.runUntilIdle();
    EXPECT_FALSE(built->hostRoomSignal());
    EXPECT_EQ(log->countStartingWith("host room signal"), 0);

    // The next call (the loop's next iteration) tries again.
    answer(readyFrame());
    EXPECT_TRUE(built->hostRoomSignal());
    EXPECT_EQ(requestsTo(kCredentialPath).size(), 2u);
}

TEST_F(MacRuntimeHostRoomTest, InvalidatingWhileWaitingForTheFirstFrameClosesTheSocketAndBuildsNoRoom) {
    make();
    built->warmHostRoomSignal(kHostID);
    opened(1);
    built->invalidateHostRoom();
    EXPECT_FALSE(built->hostRoomWarmup());
    closedWith(1);
    EXPECT_EQ(room.closeCodes(), std::vector<std::uint16_t>{1001});

    // A ready frame on its way as the room is dropped.
    built->warmHostRoomSignal(kHostID);
    opened(2);
    room.sendText(readyFrame().dump());
    built->invalidateHostRoom();
    closedWith(2);
    EXPECT_EQ(room.closeCodes().back(), 1001);
    advance(10s);
    EXPECT_FALSE(built->hostRoomSignal());
    EXPECT_FALSE(built->hostRoomWarmup());
    EXPECT_EQ(log->countStartingWith("host room signal"), 0);
}

TEST_F(MacRuntimeHostRoomTest, AClosedRoomIsWarmedAgainByTheNextCall) {
    make();
    answer(readyFrame());
    const std::shared_ptr<protocol::RemoteSignalRoom> first = built->hostRoomSignal();
    ASSERT_TRUE(first);
    room.withholdPongs(true);
    advance(protocol::RemoteSignalRoom::heartbeatInterval + protocol::RemoteSignalRoom::pingTimeout + 1s);
    pump([&] { return !first->isConnected(); });
    EXPECT_EQ(built->hostRoomSignal(), first) << "a closed room stays until it is replaced";

    room.withholdPongs(false);
    answer(readyFrame());
    EXPECT_EQ(requestsTo(kCredentialPath).size(), 2u);
    ASSERT_TRUE(built->hostRoomSignal());
    EXPECT_NE(built->hostRoomSignal(), first);
    EXPECT_TRUE(built->hostRoomSignal()->isConnected());
}

TEST_F(MacRuntimeHostRoomTest, EachFailureInvalidatesAndLogsOnce) {
    // The primary refuses connections; its failed opening moves the endpoints to the backup.
    make({roomBase(LoopbackHttpServer::refusingPort()), roomBase()});
    credentialStatus = 503;
    built->warmHostRoomSignal(kHostID);
    pump([&] { return !built->hostRoomWarmup(); });
    EXPECT_EQ(log->count(kUnavailable + "remote_host_control_unavailable"), 1);
    EXPECT_TRUE(room.handshakes().empty());

    credentialStatus = 200;
    log->clear();
    built->warmHostRoomSignal(kHostID);
    pump([&] { return !built->hostRoomWarmup(); });
    EXPECT_EQ(log->count(kUnavailable + "remote_host_setup_failed"), 1);
    EXPECT_EQ(log->countStartingWith(kUnavailable), 1);
    EXPECT_FALSE(built->hostRoomSignal());

    answer(readyFrame());
    EXPECT_TRUE(built->hostRoomSignal()) << "the failed handshake rotated the base URL";
    EXPECT_EQ(room.handshakes().size(), 1u);
}

TEST_F(MacRuntimeHostRoomTest, AClaimAnsweredOverTheRoomWinsAndTheSessionBorrowsTheRoom) {
    make();
    answer(readyFrame());
    ASSERT_TRUE(built->hostRoomSignal());
    model->setPublishedHostId(kHostID);
    built->startAvailability(model);
    pump([&] { return !requestsTo(kClaimPath).empty(); });
    const Json poll = Json::parse(requestsTo(kClaimPath).front().body);
    ASSERT_TRUE(poll.contains("claimDelivery")) << poll.dump();
    EXPECT_EQ(poll["claimDelivery"]["roomId"], kRoomID);

    const std::string sessionID = "3e0c1a2b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    const Json session{{"session",
                        {{"id", sessionID},
                         {"hostId", kHostID},
                         {"controllerDeviceId", "ab12-cd34-ef56"},
                         {"state", "signaling"},
                         {"scopes", {"view", "input"}},
                         {"requestedCapabilities",
                          {{"width", 1920}, {"height", 1080}, {"fps", 60}, {"codecs", {"h264"}}}}}},
                       {"signalToken", std::string(43, 'S')},
                       {"signalTokenExpiresAt", 4'000'000'000'000},
                       {"iceServers", Json::array({{{"urls", {"stun:10.0.0.1:3478"}}}})}};
    room.sendText(Json{{"type", "hostClaim"}, {"requestId", poll["claimDelivery"]["requestId"]}, {"response", session}}
                      .dump());
    pump([&] { return !sessions.empty(); });
    EXPECT_TRUE(log->has("claim delivery=room waitMs=0"));
    const std::shared_ptr<protocol::RemoteSignalSocket> channel = sessions.at(0)->request.persistentSignal;
    ASSERT_TRUE(channel) << "the session borrows the room";

    const Json join{{"type", "join"}, {"sessionId", sessionID}, {"generation", "g1"}};
    TestTask<void> sent(runtime.workers(), channel->send(protocol::RemoteSignalSocket::Message(join.dump())));
    pump([&] {
        for (const auto& frame : room.frames()) {
            if (Json::parse(frame.payload, nullptr, false) == join) return true;
        }
        return false;
    });
    EXPECT_TRUE(sent.succeeded());
}

}  // namespace
}  // namespace lumorra::mackit
