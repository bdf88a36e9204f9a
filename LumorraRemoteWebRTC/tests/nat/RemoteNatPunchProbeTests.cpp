#include "nat/RemoteNatPunchProbe.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPacket.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "nat/RemoteUdpSocket.h"
#include "tests/support/LoopbackDatagramSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using protocol::RemoteNatKind;
using protocol::RemoteNatPunchPacket;
using protocol::RemoteNatPunchPayload;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::map<std::string, std::string>;

const std::string kGeneration = "generation-1";

// A plain datagram socket on 127.0.0.1: a STUN server or the peer's end, as the test needs.
class Endpoint : public testing::LoopbackDatagramSocket {
public:
    std::string url() const { return "stun:127.0.0.1:" + std::to_string(port()); }

    // Everything queued now, kept in `received` too.
    std::vector<Datagram> drain() {
        std::vector<Datagram> out;
        while (auto datagram = receive()) out.push_back(std::move(*datagram));
        received.insert(received.end(), out.begin(), out.end());
        return out;
    }

    // Waits until at least `count` datagrams have come in all told.
    bool awaitTotal(std::size_t count) {
        return lumorra::testing::eventually([&] {
            drain();
            return received.size() >= count;
        });
    }

    // A Binding success answering `request` with a MAPPED-ADDRESS.
    static Bytes stunAnswer(const Bytes& request, const std::string& address, std::uint16_t port) {
        Bytes reply(request.begin(), request.begin() + 20);
        reply[0] = 0x01;
        reply[1] = 0x01;
        reply[2] = 0;
        reply[3] = 12;
        in_addr parsed{};
        ::inet_pton(AF_INET, address.c_str(), &parsed);
        const auto* octets = reinterpret_cast<const std::uint8_t*>(&parsed.s_addr);
        reply.insert(reply.end(), {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, static_cast<std::uint8_t>(port >> 8),
                                   static_cast<std::uint8_t>(port & 0xFF), octets[0], octets[1], octets[2], octets[3]});
        return reply;
    }

    std::vector<Datagram> received;
};

// The IPv4 sockets of this process with their bound ports: the probe's sockets are among them.
std::vector<std::pair<int, std::uint16_t>> processSockets() {
    std::vector<std::pair<int, std::uint16_t>> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET)
            sockets.emplace_back(fd, ntohs(address.sin_port));
    }
    return sockets;
}

bool holdsPort(std::uint16_t port) {
    for (const auto& [fd, bound] : processSockets())
        if (bound == port) return true;
    return false;
}

// True once a datagram waits on a socket of ours bound to `port` (loopback delivery may lag the send).
bool queuedAt(std::uint16_t port) {
    for (const auto& [fd, bound] : processSockets()) {
        pollfd entry{fd, POLLIN, 0};
        if (bound == port && ::poll(&entry, 1, 0) == 1) return true;
    }
    return false;
}

Bytes tokenOf(const Bytes& datagram) {
    const auto packet = RemoteNatPunchPacket::decode(datagram);
    return packet ? packet->token : Bytes{};
}

class RemoteNatPunchProbeTest : public ::testing::Test {
protected:
    struct Probe {
        std::shared_ptr<RemoteNatPunchProbe> probe;
        std::shared_ptr<std::vector<RemoteNatPunchPayload>> payloads = std::make_shared<std::vector<RemoteNatPunchPayload>>();
        std::shared_ptr<std::vector<std::pair<std::string, std::uint16_t>>> observed =
            std::make_shared<std::vector<std::pair<std::string, std::uint16_t>>>();
        RemoteNatPunchProbe* operator->() const { return probe.get(); }
    };

    ~RemoteNatPunchProbeTest() override {
        // The receive loop holds its probe until stopped.
        for (auto& probe : probes) run(probe->stop());
    }

    // The peers of these tests stand on 127.0.0.1, which the production filter refuses.
    static bool publicOrLoopback(std::string_view host) {
        return host == "127.0.0.1" || protocol::RemoteNatPunchExchange::isPunchTarget(host);
    }

    Probe make(std::vector<std::string> urls, std::filesystem::path journalURL = {},
               RemoteNatPunchProbe::SecureFill fill = {},
               RemoteNatPunchProbe::TargetFilter filter = &RemoteNatPunchProbeTest::publicOrLoopback) {
        Probe made;
        auto payloads = made.payloads;
        auto observed = made.observed;
        auto send = [payloads](RemoteNatPunchPayload payload) -> core::asio::awaitable<void> {
            payloads->push_back(std::move(payload));
            co_return;
        };
        auto report = [observed](std::string host, std::uint16_t port) -> core::asio::awaitable<void> {
            observed->emplace_back(std::move(host), port);
            co_return;
        };
        made.probe = std::make_shared<RemoteNatPunchProbe>(protocol::RemoteConnectionGeneration(kGeneration), std::move(urls),
                                                           send, report, runtime.workers(), runtime.blocking(), clock,
                                                           journalURL.empty() ? journal : journalURL, std::move(fill),
                                                           std::move(filter));
        probes.push_back(made.probe);
        return made;
    }

    template <class T>
    void run(core::asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    }

    // The mapped port server `index` reports for a local port.
    using PortFor = std::function<std::uint16_t(std::size_t index, std::uint16_t local)>;
    static std::uint16_t cone(std::size_t, std::uint16_t) { return 40000; }
    static std::uint16_t reflect(std::size_t, std::uint16_t local) { return local; }

    // Answers the first three servers' requests in turn, each once it is queued at the probe, and moves
    // the clock to the poll that reads it.
    void answerSamples(const std::vector<Endpoint*>& servers, const std::string& address, const PortFor& portFor) {
        for (std::size_t index = 0; index < std::min<std::size_t>(3, servers.size()); ++index) {
            Endpoint& server = *servers[index];
            const std::size_t before = server.received.size();
            ASSERT_TRUE(server.awaitTotal(before + 1));
            const Endpoint::Datagram request = server.received[before];
            server.sendTo(Endpoint::stunAnswer(request.bytes, address, portFor(index, request.fromPort)), request.fromPort);
            ASSERT_TRUE(lumorra::testing::eventually([&] { return queuedAt(request.fromPort); }));
            clock.advance(10ms);
        }
    }

    void finish(TestTask<void>& task) {
        for (int step = 0; step < 400 && !task.done(); ++step) clock.advance(10ms);
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    }

    void startAnswered(const Probe& probe, const std::vector<Endpoint*>& servers, const std::string& address = "203.0.113.7",
                       const PortFor& portFor = cone) {
        TestTask<void> task(runtime.main(), probe->start());
        clock.runUntilIdle();
        answerSamples(servers, address, portFor);
        finish(task);
    }

    std::vector<WebRTCIceDiagnosticEntry> entries(const std::filesystem::path& url) const {
        std::ifstream in(url, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return decodeJournalLines(text.str());
    }

    std::vector<Fields> records(const std::filesystem::path& url = {}) const {
        std::vector<Fields> out;
        for (const auto& entry : entries(url.empty() ? journal : url)) {
            EXPECT_EQ(entry.record.kind, "natPunch");
            EXPECT_EQ(entry.peer, "nat-punch");
            EXPECT_EQ(entry.generation, kGeneration);
            out.push_back(entry.record.fields);
        }
        return out;
    }

    std::vector<std::string> phases(const std::filesystem::path& url = {}) const {
        std::vector<std::string> out;
        for (const auto& fields : records(url)) out.push_back(fields.at("phase"));
        return out;
    }

    long countPhase(const std::string& name) const {
        const auto all = phases();
        return std::count(all.begin(), all.end(), name);
    }

    // A peer payload aiming at `ports` of 127.0.0.1 (a cone NAT).
    static RemoteNatPunchPayload peerPayload(std::vector<std::uint16_t> ports, std::string token = std::string(32, 'a'),
                                             std::string generation = kGeneration) {
        RemoteNatPunchPayload payload;
        payload.generation = std::move(generation);
        payload.profile.kind = RemoteNatKind::cone;
        payload.profile.mappedAddress = "127.0.0.1";
        payload.profile.mappedPorts = std::move(ports);
        payload.profile.localPort = payload.profile.mappedPorts.empty() ? 1 : payload.profile.mappedPorts.front();
        payload.token = std::move(token);
        return payload;
    }

    // A port a mirror can share: its holder set the reuse options.
    std::shared_ptr<RemoteUdpSocket> icePortHolder() {
        auto holder = RemoteUdpSocket::bind(0, runtime.workers(), runtime.blocking(), clock);
        holders.push_back(holder);
        return holder;
    }

    lumorra::testing::TemporaryHome home;
    std::filesystem::path journal = home.path() / "journal" / "ice-diagnostics.jsonl";
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::vector<std::shared_ptr<RemoteUdpSocket>> holders;
    std::vector<std::shared_ptr<RemoteNatPunchProbe>> probes;
};

TEST_F(RemoteNatPunchProbeTest, StunURLsAreTheDirectServersURLsInOrder) {
    const std::vector<protocol::RemoteICEServer> servers{
        {{"stun:a.example:3478", "turn:a.example:3478"}, std::string("user"), std::string("secret")},
        {{"turns:relay.example:443"}},
        {{"STUNS:b.example:5349", "stun:c.example:19302"}},
    };
    EXPECT_EQ(RemoteNatPunchProbe::stunURLs(servers),
              (std::vector<std::string>{"stun:a.example:3478", "STUNS:b.example:5349", "stun:c.example:19302"}));
}

TEST_F(RemoteNatPunchProbeTest, AStartWithNothingToSampleReturnsAtOnceAndRecordsNothing) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"stuns:127.0.0.1:3478", "turn:127.0.0.1:3478", "stun:127.0.0.1", "stun:127.0.0.1:0"},
    };
    for (const auto& urls : cases) {
        auto probe = make(urls);
        TestTask<void> task(runtime.main(), probe->start());
        clock.runUntilIdle();
        EXPECT_TRUE(task.succeeded());
        EXPECT_EQ(clock.pendingWaits(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(RemoteNatPunchProbeTest, ThreeOfFiveServersAreSampledFromOneSocketAndASecondStartChangesNothing) {
    std::array<Endpoint, 5> servers;
    std::vector<std::string> urls;
    for (auto& server : servers) urls.push_back(server.url());
    auto probe = make(urls);
    const auto ice = icePortHolder();
    run(probe->seedIcePorts({ice->localPort()}));

    TestTask<void> first(runtime.main(), probe->start());
    clock.runUntilIdle();
    // A start during the run returns at once and samples nothing more.
    TestTask<void> second(runtime.main(), probe->start());
    clock.runUntilIdle();
    EXPECT_TRUE(second.succeeded());
    std::vector<Endpoint*> pointers;
    for (auto& server : servers) pointers.push_back(&server);
    answerSamples(pointers, "203.0.113.7", cone);
    finish(first);

    std::set<std::uint16_t> localPorts;
    std::set<Bytes> ids;
    for (std::size_t index = 0; index < servers.size(); ++index) {
        servers[index].drain();
        ASSERT_EQ(servers[index].received.size(), index < 3 ? 1u : 0u) << index;
        if (index >= 3) continue;
        localPorts.insert(servers[index].received[0].fromPort);
        ids.insert(Bytes(servers[index].received[0].bytes.begin() + 8, servers[index].received[0].bytes.end()));
    }
    ASSERT_EQ(localPorts.size(), 1u);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count(Bytes(12, 0)), 0u);

    const auto written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (Fields{{"phase", "local"},
                                  {"natKind", "cone"},
                                  {"mappedPorts", "40000,40000,40000"},
                                  {"extraSockets", "0"},
                                  {"icePorts", std::to_string(ice->localPort())},
                                  {"mirrors", "1"}}));
    ASSERT_EQ(probe.payloads->size(), 1u);
    const auto& payload = probe.payloads->front();
    EXPECT_EQ(payload.generation, kGeneration);
    EXPECT_EQ(payload.profile.localPort, *localPorts.begin());
    EXPECT_EQ(payload.profile.mappedAddress, "203.0.113.7");
    EXPECT_EQ(payload.extraMappedPorts, (std::vector<std::uint16_t>{ice->localPort()}));
    EXPECT_TRUE(payload.tokenBytes());
    EXPECT_NE(payload.token, std::string(32, '0'));
}

TEST_F(RemoteNatPunchProbeTest, TheNatKindDecidesTheExtraSockets) {
    struct Case {
        std::vector<std::uint16_t> mapped;
        std::string kind;
        std::string extra;
    };
    const std::vector<Case> cases{
        {{40000, 40000, 40000}, "cone", "0"},
        {{40000, 40001, 40002}, "linearSymmetric", "4"},
        {{40000, 40100, 39000}, "randomSymmetric", "8"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        std::array<Endpoint, 3> servers;
        const auto url = home.path() / ("journal-" + std::to_string(index) + ".jsonl");
        auto probe = make({servers[0].url(), servers[1].url(), servers[2].url()}, url);
        run(probe->noteIcePort(icePortHolder()->localPort()));
        // Each server answers with its own mapping of the one local port.
        startAnswered(probe, {&servers[0], &servers[1], &servers[2]}, "203.0.113.7",
                      [&c](std::size_t server, std::uint16_t) { return c.mapped[server]; });
        const auto written = records(url);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written[0].at("natKind"), c.kind) << index;
        EXPECT_EQ(written[0].at("extraSockets"), c.extra) << index;
        run(probe->stop());
    }
}

TEST_F(RemoteNatPunchProbeTest, SilentServersCostTheirWindowAndWithoutAnswersThePayloadIsSkipped) {
    Endpoint first;
    Endpoint second;
    auto probe = make({first.url(), second.url()});
    run(probe->noteIcePort(icePortHolder()->localPort()));
    TestTask<void> task(runtime.main(), probe->start());
    clock.runUntilIdle();
    ASSERT_TRUE(first.awaitTotal(1));
    clock.advance(799ms);
    EXPECT_TRUE(second.drain().empty());
    clock.advance(1ms);
    ASSERT_TRUE(second.awaitTotal(1));
    EXPECT_EQ(second.received[0].fromPort, first.received[0].fromPort);
    clock.advance(799ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);
    ASSERT_TRUE(task.succeeded());

    const auto written = records();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].at("natKind"), "unknown");
    EXPECT_EQ(written[0].at("mappedPorts"), "");
    EXPECT_EQ(written[0].at("extraSockets"), "8");
    EXPECT_EQ(written[1], (Fields{{"phase", "payloadSkipped"}}));
    EXPECT_TRUE(probe.payloads->empty());

    // It still punches towards the peer.
    Endpoint peer;
    run(probe->receiveRemote(peerPayload({peer.port()})));
    EXPECT_TRUE(peer.awaitTotal(9));  // the primary and 8 extra sockets
    EXPECT_EQ(phases().back(), "send");
}

TEST_F(RemoteNatPunchProbeTest, IcePortsAreDistinctNonZeroAndAtMostEight) {
    Endpoint server;
    auto probe = make({server.url()});
    run(probe->seedIcePorts({5000, 5000, 0, 5001}));
    run(probe->noteIcePort(5001));
    run(probe->seedIcePorts({5002, 5003, 5004, 5005, 5006, 5007, 5008}));
    startAnswered(probe, {&server});
    EXPECT_EQ(records().at(0).at("icePorts"), "5000,5001,5002,5003,5004,5005,5006,5007");
}

TEST_F(RemoteNatPunchProbeTest, WithNoIcePortTheStartWaitsFifteenTicksOrUntilTheNextTickAfterAPort) {
    for (const bool noted : {false, true}) {
        Endpoint server;
        const auto url = home.path() / (noted ? "noted.jsonl" : "waited.jsonl");
        auto probe = make({server.url()}, url);
        TestTask<void> task(runtime.main(), probe->start());
        clock.runUntilIdle();
        answerSamples({&server}, "203.0.113.7", cone);  // the sample ends 10 ms in; the wait begins
        std::shared_ptr<RemoteUdpSocket> ice;
        if (noted) {
            clock.advance(250ms);
            ice = icePortHolder();
            run(probe->noteIcePort(ice->localPort()));
            clock.advance(49ms);
            EXPECT_TRUE(records(url).empty());
            clock.advance(1ms);
        } else {
            clock.advance(1499ms);
            EXPECT_TRUE(records(url).empty());
            clock.advance(1ms);
        }
        ASSERT_TRUE(task.succeeded());
        const auto written = records(url);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].at("icePorts"), noted ? std::to_string(ice->localPort()) : "");
        EXPECT_EQ(written[0].at("mirrors"), noted ? "1" : "0");
    }
}

TEST_F(RemoteNatPunchProbeTest, AnEarlyPayloadIsPunchedRightAfterTheLocalPayloadAndOnlyTheLatestCounts) {
    Endpoint server;
    Endpoint earlier;
    Endpoint later;
    Endpoint foreign;
    auto probe = make({server.url()});
    run(probe->noteIcePort(icePortHolder()->localPort()));
    run(probe->receiveRemote(peerPayload({earlier.port()})));
    run(probe->receiveRemote(peerPayload({later.port()})));
    run(probe->receiveRemote(peerPayload({foreign.port()}, std::string(32, 'b'), "other-generation")));
    startAnswered(probe, {&server});

    EXPECT_EQ(phases(), (std::vector<std::string>{"local", "send"}));
    EXPECT_EQ(records()[1], (Fields{{"phase", "send"}, {"remoteKind", "cone"}, {"targets", "1"}}));
    ASSERT_EQ(probe.payloads->size(), 1u);
    // The primary socket and the mirror each send one request carrying our token.
    ASSERT_TRUE(later.awaitTotal(2));
    const auto token = probe.payloads->front().tokenBytes();
    for (const auto& datagram : later.received) EXPECT_EQ(tokenOf(datagram.bytes), *token);

    // Another generation is ignored after the start too.
    run(probe->receiveRemote(peerPayload({foreign.port()}, std::string(32, 'b'), "other-generation")));
    clock.advance(1s);
    EXPECT_TRUE(earlier.drain().empty());
    EXPECT_TRUE(foreign.drain().empty());
    EXPECT_EQ(phases(), (std::vector<std::string>{"local", "send"}));
}

TEST_F(RemoteNatPunchProbeTest, EachNewTargetGetsThreeBurstsAndAtMost32TargetsArePunched) {
    Endpoint server;
    Endpoint peer;
    Endpoint second;
    Endpoint third;
    auto probe = make({server.url()});
    run(probe->noteIcePort(icePortHolder()->localPort()));
    startAnswered(probe, {&server});

    run(probe->receiveRemote(peerPayload({peer.port()})));
    run(probe->receiveRemote(peerPayload({peer.port()})));
    ASSERT_TRUE(peer.awaitTotal(2));  // primary and mirror
    clock.advance(249ms);
    EXPECT_TRUE(peer.drain().empty());
    clock.advance(1ms);
    EXPECT_TRUE(peer.awaitTotal(4));
    clock.advance(249ms);
    EXPECT_EQ(peer.drain().size(), 0u);
    clock.advance(1ms);
    EXPECT_TRUE(peer.awaitTotal(6));
    clock.advance(1s);
    EXPECT_EQ(peer.drain().size(), 0u);
    EXPECT_EQ(countPhase("send"), 1);

    run(probe->receiveRemote(peerPayload({peer.port(), second.port(), third.port()})));
    EXPECT_EQ(records().back(), (Fields{{"phase", "send"}, {"remoteKind", "cone"}, {"targets", "2"}}));
    EXPECT_TRUE(second.awaitTotal(2));
    EXPECT_TRUE(third.awaitTotal(2));

    // 29 more fill the run's 32; a 33rd gets nothing and no record.
    std::vector<std::uint16_t> ports;
    for (std::uint16_t port = 1; port <= 30; ++port) ports.push_back(port);
    run(probe->receiveRemote(peerPayload(ports)));
    EXPECT_EQ(records().back().at("targets"), "29");
    const auto before = records().size();
    Endpoint late;
    run(probe->receiveRemote(peerPayload({late.port()})));
    clock.advance(1s);
    EXPECT_EQ(records().size(), before);
    EXPECT_TRUE(late.drain().empty());
}

TEST_F(RemoteNatPunchProbeTest, RequestsAreAnsweredAndOnlyThePeersTokenOrOurOwnReplyReportsAnEndpointOnce) {
    Endpoint server;
    Endpoint peer;
    Endpoint replier;
    Endpoint stranger;
    auto probe = make({server.url()});
    run(probe->noteIcePort(icePortHolder()->localPort()));
    // The server reflects the local port: a cone whose public port is the primary socket's.
    startAnswered(probe, {&server}, "127.0.0.1", reflect);
    const std::string peerToken(32, 'c');
    const Bytes peerTokenBytes(16, 0xcc);
    run(probe->receiveRemote(peerPayload({peer.port()}, peerToken)));
    ASSERT_TRUE(peer.awaitTotal(2));
    const Bytes ourToken = tokenOf(peer.received[0].bytes);
    const std::uint16_t primary = probe.payloads->front().profile.localPort;
    peer.received.clear();

    // A request with the peer's token: answered from the socket it reached, observed, a fresh payload, one report.
    for (int round = 0; round < 2; ++round) {
        peer.sendTo(RemoteNatPunchPacket::encodeRequest(peerTokenBytes), primary);
        clock.advance(20ms);
        ASSERT_TRUE(lumorra::testing::eventually([&] {
            clock.advance(20ms);
            peer.drain();
            for (const auto& datagram : peer.received)
                if (RemoteNatPunchPacket::decode(datagram.bytes)->kind == RemoteNatPunchPacket::Kind::response) return true;
            return false;
        }));
        std::erase_if(peer.received, [](const auto& d) { return RemoteNatPunchPacket::decode(d.bytes)->kind != RemoteNatPunchPacket::Kind::response; });
        ASSERT_EQ(peer.received.size(), 1u);
        EXPECT_EQ(peer.received[0].fromPort, primary);
        EXPECT_EQ(peer.received[0].bytes, RemoteNatPunchPacket::encodeResponse(peerTokenBytes));
        peer.received.clear();
    }
    const std::string peerPort = std::to_string(peer.port());
    EXPECT_EQ(records().back(), (Fields{{"phase", "observed"}, {"peerHost", "127.0.0.1"}, {"peerPort", peerPort}}));
    EXPECT_EQ(countPhase("observed"), 1);
    ASSERT_EQ(probe.payloads->size(), 2u);
    EXPECT_EQ(probe.payloads->back().observedHost, std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(probe.payloads->back().observedPort, std::optional<std::uint16_t>(peer.port()));
    EXPECT_EQ(*probe.observed, (std::vector<std::pair<std::string, std::uint16_t>>{{"127.0.0.1", peer.port()}}));

    // A reply with our token from a new endpoint: established once; the observed endpoint is not reported again.
    for (int round = 0; round < 2; ++round) {
        replier.sendTo(RemoteNatPunchPacket::encodeResponse(ourToken), primary);
        peer.sendTo(RemoteNatPunchPacket::encodeResponse(ourToken), primary);
        clock.advance(100ms);
    }
    const auto written = records();
    EXPECT_EQ(written.back(), (Fields{{"phase", "established"}, {"peerHost", "127.0.0.1"}, {"peerPort", std::to_string(replier.port())}}));
    EXPECT_EQ(countPhase("established"), 1);
    EXPECT_EQ(probe.observed->size(), 2u);

    // A foreign token is answered and nothing more; a late STUN answer is dropped.
    const Bytes foreign(16, 0x11);
    stranger.sendTo(RemoteNatPunchPacket::encodeRequest(foreign), primary);
    server.sendTo(Endpoint::stunAnswer(Bytes(20, 0x21), "203.0.113.9", 4000), primary);
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.advance(20ms);
        return !stranger.drain().empty();
    }));
    EXPECT_EQ(stranger.received[0].bytes, RemoteNatPunchPacket::encodeResponse(foreign));
    clock.advance(100ms);
    EXPECT_EQ(records().size(), written.size());
    EXPECT_EQ(probe.payloads->size(), 2u);
    EXPECT_EQ(probe.observed->size(), 2u);
}

TEST_F(RemoteNatPunchProbeTest, ThePeerCannotAimAtLoopbackAndStrangersGetAtMostTheRateLimitOfAnswers) {
    Endpoint server;
    Endpoint peer;
    Endpoint stranger;
    auto probe = make({server.url()}, {}, {}, {});  // the production filter
    startAnswered(probe, {&server}, "127.0.0.1", reflect);
    const std::uint16_t primary = probe.payloads->front().profile.localPort;

    run(probe->receiveRemote(peerPayload({peer.port(), 4000})));
    clock.advance(1s);
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(countPhase("send"), 0);
    RemoteNatPunchProbe::Statistics statistics;
    auto read = [&] {
        TestTask<RemoteNatPunchProbe::Statistics> task(runtime.main(), probe->statistics());
        clock.runUntilIdle();
        statistics = task.value();
    };
    read();
    EXPECT_EQ(statistics.refusedTargets, 2u);

    // 1,000 requests with a token nobody announced, in batches the socket can queue, all within one
    // window of the rate limit.
    const Bytes request = RemoteNatPunchPacket::encodeRequest(Bytes(16, 0x11));
    for (int batch = 0; batch < 20; ++batch) {
        for (int index = 0; index < 50; ++index) stranger.sendTo(request, primary);
        clock.advance(20ms);
        ASSERT_TRUE(lumorra::testing::eventually([&] {
            clock.runUntilIdle();
            return !queuedAt(primary);
        }));
    }
    read();
    EXPECT_EQ(statistics.strangerAnswers + statistics.strangerDrops, 1000u);
    EXPECT_EQ(statistics.strangerAnswers, RemoteNatPunchProbe::maximumStrangerAnswers);
    ASSERT_TRUE(stranger.awaitTotal(RemoteNatPunchProbe::maximumStrangerAnswers));
    clock.runUntilIdle();
    stranger.drain();
    EXPECT_EQ(stranger.received.size(), RemoteNatPunchProbe::maximumStrangerAnswers);

    // A new window answers again.
    clock.advance(RemoteNatPunchProbe::strangerAnswerWindow);
    stranger.sendTo(request, primary);
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        clock.advance(20ms);
        stranger.drain();
        return stranger.received.size() == RemoteNatPunchProbe::maximumStrangerAnswers + 1;
    }));
}

TEST_F(RemoteNatPunchProbeTest, TwoProbesReachEachOtherOverLoopback) {
    Endpoint server;
    auto a = make({server.url()}, home.path() / "a.jsonl");
    auto b = make({server.url()}, home.path() / "b.jsonl");
    for (const Probe* probe : {&a, &b}) {
        startAnswered(*probe, {&server}, "127.0.0.1", reflect);
    }
    ASSERT_EQ(a.payloads->size(), 1u);
    ASSERT_EQ(b.payloads->size(), 1u);
    const std::uint16_t portA = a.payloads->front().profile.localPort;
    const std::uint16_t portB = b.payloads->front().profile.localPort;

    run(b->receiveRemote(a.payloads->front()));
    run(a->receiveRemote(b.payloads->front()));
    // Datagrams cross a real socket, so wait for every socket of the other side, not just the first.
    const auto reported = [&](const std::filesystem::path& url) {
        std::size_t reports = 0;
        for (const auto& fields : records(url)) reports += fields.at("phase") == "observed" || fields.at("phase") == "established";
        return reports;
    };
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.advance(20ms);
        return a.observed->size() >= 9 && b.observed->size() >= 9 && reported(home.path() / "a.jsonl") >= 9 &&
               reported(home.path() / "b.jsonl") >= 9;
    }));
    clock.advance(1s);
    // One sample classifies as unknown, so each side punches from nine sockets, and each reports every
    // socket of the other once, whichever event showed it first; the primary one among them. A socket of
    // another process on a punched neighbouring port may answer too, so more than nine can show, each once.
    for (const auto& [probe, other, url] : {std::tuple{&a, portB, home.path() / "a.jsonl"}, std::tuple{&b, portA, home.path() / "b.jsonl"}}) {
        const std::set<std::pair<std::string, std::uint16_t>> distinct(probe->observed->begin(), probe->observed->end());
        EXPECT_GE(distinct.size(), 9u);
        EXPECT_EQ(probe->observed->size(), distinct.size());
        EXPECT_EQ(distinct.count({"127.0.0.1", other}), 1u);
        EXPECT_EQ(reported(url), distinct.size());
    }
}

TEST_F(RemoteNatPunchProbeTest, AStopOrANewerRunEndsAStartWithoutARecordAndACancelledStartIsRecorded) {
    Endpoint server;
    auto stopped = make({server.url()}, home.path() / "stopped.jsonl");
    TestTask<void> first(runtime.main(), stopped->start());
    clock.runUntilIdle();
    answerSamples({&server}, "203.0.113.7", cone);
    clock.advance(300ms);  // in the ICE-port wait
    run(stopped->stop());
    clock.advance(100ms);
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(records(home.path() / "stopped.jsonl").empty());
    const std::uint16_t port = server.received.at(0).fromPort;
    EXPECT_FALSE(holdsPort(port));

    auto cancelled = make({server.url()}, home.path() / "cancelled.jsonl");
    TestTask<void> second(runtime.main(), cancelled->start());
    clock.runUntilIdle();
    clock.advance(300ms);  // in the silent sample
    second.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(second.done());
    EXPECT_EQ(phases(home.path() / "cancelled.jsonl"), (std::vector<std::string>{"startFailed"}));
    ASSERT_TRUE(server.awaitTotal(2));
    EXPECT_FALSE(holdsPort(server.received.at(1).fromPort));
}

TEST_F(RemoteNatPunchProbeTest, AfterStopEverySocketIsClosedRepeatsStopAndANewRunHasNewSocketsAndToken) {
    Endpoint server;
    Endpoint peer;
    auto probe = make({server.url()});
    const auto ice = icePortHolder();
    run(probe->noteIcePort(ice->localPort()));
    // Unknown NAT (no answer): eight extra sockets to close.
    TestTask<void> task(runtime.main(), probe->start());
    clock.runUntilIdle();
    ASSERT_TRUE(server.awaitTotal(1));
    clock.advance(800ms);
    ASSERT_TRUE(task.succeeded());
    run(probe->receiveRemote(peerPayload({peer.port()})));
    ASSERT_TRUE(peer.awaitTotal(10));  // primary, 8 extra, 1 mirror
    std::set<std::uint16_t> ports;
    for (const auto& datagram : peer.received) ports.insert(datagram.fromPort);
    ports.erase(ice->localPort());
    ASSERT_EQ(ports.size(), 9u);
    const Bytes firstToken = tokenOf(peer.received[0].bytes);

    run(probe->stop());
    clock.advance(1s);
    EXPECT_TRUE(peer.drain().empty());
    for (const std::uint16_t port : ports) EXPECT_FALSE(holdsPort(port)) << port;

    peer.received.clear();
    startAnswered(probe, {&server});
    EXPECT_EQ(records().back().at("icePorts"), std::to_string(ice->localPort()));
    run(probe->receiveRemote(peerPayload({peer.port()})));
    ASSERT_TRUE(peer.awaitTotal(2));
    EXPECT_NE(tokenOf(peer.received[0].bytes), firstToken);
    EXPECT_EQ(ports.count(probe.payloads->back().profile.localPort), 0u);
}

TEST_F(RemoteNatPunchProbeTest, AFailingGeneratorFailsTheStartAndClosesEverySocket) {
    for (const int failingCall : {1, 2}) {
        Endpoint server;
        const auto url = home.path() / ("fill-" + std::to_string(failingCall) + ".jsonl");
        auto calls = std::make_shared<int>(0);
        auto fill = [calls, failingCall](std::span<std::uint8_t> out) {
            if (++*calls == failingCall) throw core::Error("secureRandomUnavailable");
            std::fill(out.begin(), out.end(), 0x5a);
        };
        auto probe = make({server.url()}, url, fill);
        run(probe->noteIcePort(icePortHolder()->localPort()));
        TestTask<void> task(runtime.main(), probe->start());
        clock.runUntilIdle();
        if (failingCall == 2) answerSamples({&server}, "203.0.113.7", cone);
        finish(task);
        EXPECT_EQ(phases(url), (std::vector<std::string>{"startFailed"})) << failingCall;
        EXPECT_TRUE(probe.payloads->empty());
        // The first identifier fails before anything is sent; the token fails after the sample.
        server.drain();
        ASSERT_EQ(server.received.size(), failingCall == 1 ? 0u : 1u);
        if (failingCall == 2) {
            EXPECT_FALSE(holdsPort(server.received[0].fromPort));
        }
    }
}

}  // namespace
}  // namespace lumorra::webrtc
