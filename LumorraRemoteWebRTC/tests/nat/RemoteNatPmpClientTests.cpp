#include "nat/RemoteNatPmpClient.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/network/FixedDefaultRouteSource.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPmp.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "tests/support/FakeNatPmpGateway.h"
#include "tests/support/LoopbackDatagramSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using protocol::RemoteICECandidate;
using protocol::RemoteNatPmp;
using protocol::RemoteNatPmpMapping;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::map<std::string, std::string>;
using testing::addressResponse;
using FakeGateway = testing::FakeNatPmpGateway;
using testing::mapResponse;

std::string hostText(const std::string& address, std::uint16_t port, const std::string& tail = "generation 0") {
    return "candidate:1 1 udp 2122260223 " + address + " " + std::to_string(port) + " typ host " + tail;
}

RemoteICECandidate host(const std::string& address, std::uint16_t port, const std::string& tail = "generation 0") {
    return {hostText(address, port, tail), "0", 0};
}

std::string srflxText(std::uint16_t internal, const std::string& address, std::uint16_t external,
                      const std::string& hostAddress = "10.0.0.5") {
    return "candidate:natpmp" + std::to_string(internal) + " 1 udp 1694498815 " + address + " " +
           std::to_string(external) + " typ srflx raddr " + hostAddress + " rport " + std::to_string(internal);
}

class RemoteNatPmpClientTest : public ::testing::Test {
protected:
    std::shared_ptr<RemoteNatPmpClient> make(RemoteNatPmpClient::Sleep sleep = {}) {
        RemoteNatPmpClient::Collaborators collaborators{
            gateway.exchange(),
            [this](const std::string& address) { return RemoteNatPmpClient::defaultGateway(address, routes); },
            std::move(sleep)};
        return std::make_shared<RemoteNatPmpClient>(runtime.workers(), runtime.blocking(), clock,
                                                    std::move(collaborators), journal);
    }

    void run(core::asio::awaitable<void> op) {
        TestTask<void> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    }

    void map(RemoteNatPmpClient& client, const RemoteICECandidate& candidate) {
        run(client.mapHostCandidate(candidate, [this](const RemoteICECandidate& c) { published.push_back(c); }));
    }

    // The fields of every record, checking the parts every record shares.
    std::vector<Fields> records() const {
        std::ifstream in(journal, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<Fields> out;
        for (const auto& entry : decodeJournalLines(text.str())) {
            EXPECT_EQ(entry.record.kind, "natMap");
            EXPECT_EQ(entry.peer, "host");
            EXPECT_EQ(entry.generation, "nat-pmp");
            out.push_back(entry.record.fields);
        }
        return out;
    }

    static Fields published_(std::uint16_t internal, std::uint16_t external) {
        return {{"internalPort", std::to_string(internal)}, {"phase", "candidatePublished"},
                {"externalPort", std::to_string(external)}};
    }
    static Fields unavailable(std::uint16_t internal) {
        return {{"internalPort", std::to_string(internal)}, {"phase", "unavailable"}};
    }

    std::vector<Bytes> sent() const {
        std::vector<Bytes> out;
        for (const auto& request : gateway.requests) out.push_back(request.bytes);
        return out;
    }

    lumorra::testing::TemporaryHome home;
    std::filesystem::path journal = home.path() / "journal" / "ice-diagnostics.jsonl";
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    FakeGateway gateway{clock};
    lumorra::testing::FixedDefaultRouteSource routes{
        platform::DefaultRoute{"eth0", "10.0.0.1"},
        {{"eth0", {"10.0.0.5", "192.168.1.20"}}, {"wlan0", {"192.168.50.2"}}}};
    std::vector<RemoteICECandidate> published;
};

TEST_F(RemoteNatPmpClientTest, MapsAHostCandidateOncePublishesItsReflexiveFormAndRenewsEveryMinute) {
    auto client = make();
    map(*client, host("10.0.0.5", 50000));

    const Bytes addressRequest = RemoteNatPmp::publicAddressRequest();
    EXPECT_EQ(sent(), (std::vector<Bytes>{addressRequest, RemoteNatPmp::mapRequest(50000, 120)}));
    EXPECT_EQ(gateway.requests.at(0).gateway, "10.0.0.1");
    const RemoteICECandidate first{srflxText(50000, "203.0.113.7", 61000), "0", 0};
    EXPECT_EQ(published, std::vector<RemoteICECandidate>{first});
    EXPECT_EQ(records(), std::vector<Fields>{published_(50000, 61000)});

    // Seen again: the running loop goes on alone and nothing new is published.
    map(*client, host("10.0.0.5", 50000));
    EXPECT_EQ(gateway.requests.size(), 2u);
    EXPECT_EQ(published.size(), 1u);

    // The renewal asks for the granted port again; the same grant is recorded but not published.
    clock.advance(60s - 1ms);
    EXPECT_EQ(gateway.requests.size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(sent(), (std::vector<Bytes>{addressRequest, RemoteNatPmp::mapRequest(50000, 120), addressRequest,
                                          RemoteNatPmp::mapRequest(50000, 120, 61000)}));
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(records(), (std::vector<Fields>{published_(50000, 61000), published_(50000, 61000)}));

    // Another port granted: a new candidate.
    gateway.externalPort = 62000;
    clock.advance(60s);
    EXPECT_EQ(published, (std::vector<RemoteICECandidate>{first, {srflxText(50000, "203.0.113.7", 62000), "0", 0}}));
    EXPECT_EQ(records().back(), published_(50000, 62000));
    // A shorter grant is renewed at half its lifetime.
    gateway.lifetime = 30;
    clock.advance(60s);
    const std::size_t afterShortGrant = gateway.requests.size();
    clock.advance(15s - 1ms);
    EXPECT_EQ(gateway.requests.size(), afterShortGrant);
    clock.advance(1ms);
    EXPECT_EQ(gateway.requests.size(), afterShortGrant + 2);
}

TEST_F(RemoteNatPmpClientTest, CandidatesThatAreNotPrivateUdpHostOnesOnTheDefaultInterfaceGetNoLease) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"tcp", "candidate:1 1 tcp 1518280447 10.0.0.5 9 typ host tcptype active"},
        {"srflx", "candidate:2 1 udp 1686052607 10.0.0.5 50000 typ srflx raddr 10.0.0.5 rport 50000"},
        {"public address", hostText("203.0.113.7", 50000)},
        {"port 0", hostText("10.0.0.5", 0)},
        {"another interface", hostText("192.168.50.2", 50000)},
        {"unreadable", "candidate:1 1 udp"},
    };
    for (const Case& c : cases) {
        auto client = make();
        map(*client, {c.text, "0", 0});
        clock.advance(1h);
        EXPECT_TRUE(gateway.requests.empty()) << c.name;
        EXPECT_TRUE(records().empty()) << c.name;
        EXPECT_TRUE(published.empty()) << c.name;
    }

    // No default route at all: no lease either.
    routes = lumorra::testing::FixedDefaultRouteSource(std::nullopt, {{"eth0", {"10.0.0.5"}}});
    auto client = make();
    map(*client, host("10.0.0.5", 50000));
    EXPECT_TRUE(gateway.requests.empty());
}

TEST_F(RemoteNatPmpClientTest, SixteenLeasesAtMostWhileLeasedPortsStillTakeNewCandidates) {
    auto client = make();
    for (std::uint16_t port = 50000; port < 50016; ++port) map(*client, host("10.0.0.5", port));
    EXPECT_EQ(gateway.requests.size(), 32u);
    EXPECT_EQ(published.size(), 16u);

    map(*client, host("10.0.0.5", 50016));
    EXPECT_EQ(gateway.requests.size(), 32u);

    // A new candidate on a leased port is published at once from the stored mapping, with its fragment.
    map(*client, host("192.168.1.20", 50003, "generation 0 ufrag abc"));
    EXPECT_EQ(gateway.requests.size(), 32u);
    ASSERT_EQ(published.size(), 17u);
    EXPECT_EQ(published.back().candidate, srflxText(50003, "203.0.113.7", 61000, "192.168.1.20") + " ufrag abc");
}

TEST(RemoteNatPmpClientValues, TheMappedCandidateKeepsTheMediaLineAndTakesTheFirstUfragWithAValue) {
    const RemoteNatPmpMapping mapping{50000, 61000, 120};
    struct Case {
        const char* name;
        std::string tail;
        std::optional<std::string> suffix;
    };
    const Case cases[] = {
        {"no fragment", "generation 0", ""},
        {"a fragment", "generation 0 ufrag abc network-id 1", " ufrag abc"},
        {"the first of two", "ufrag abc ufrag def", " ufrag abc"},
        {"ufrag as the last token", "generation 0 ufrag", ""},
    };
    for (const Case& c : cases) {
        const auto mapped = RemoteNatPmpClient::mappedCandidate({hostText("10.0.0.5", 50000, c.tail), "audio", 3},
                                                                "203.0.113.7", mapping);
        ASSERT_TRUE(mapped) << c.name;
        EXPECT_EQ(*mapped, (RemoteICECandidate{srflxText(50000, "203.0.113.7", 61000) + *c.suffix, "audio", 3})) << c.name;
    }

    struct Refused {
        const char* name;
        std::string text;
        std::string address;
    };
    const Refused refused[] = {
        {"private public address", hostText("10.0.0.5", 50000), "192.168.0.7"},
        {"another port", hostText("10.0.0.5", 50001), "203.0.113.7"},
        {"public host", hostText("198.51.100.1", 50000), "203.0.113.7"},
        {"tcp", "candidate:1 1 tcp 1518280447 10.0.0.5 50000 typ host tcptype passive", "203.0.113.7"},
        {"unreadable", "candidate:", "203.0.113.7"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(RemoteNatPmpClient::mappedCandidate({r.text, "0", 0}, r.address, mapping), std::nullopt) << r.name;
    }
}

TEST(RemoteNatPmpClientValues, RenewalIsAMinuteForLongGrantsElseHalfTheLifetimeButAtLeastASecond) {
    const std::pair<std::uint32_t, core::Duration> renewals[] = {
        {3600, 60s}, {121, 60s}, {120, 60s}, {119, 59s}, {30, 15s}, {3, 1s}, {1, 1s}, {0, 1s},
    };
    for (const auto& [lifetime, expected] : renewals) {
        EXPECT_EQ(RemoteNatPmpClient::renewalInterval(lifetime), expected) << lifetime;
    }
    EXPECT_EQ(RemoteNatPmpClient::retryDelay(1), 15s);
    EXPECT_EQ(RemoteNatPmpClient::retryDelay(2), 30s);
    EXPECT_EQ(RemoteNatPmpClient::retryDelay(3), 60s);
    EXPECT_EQ(RemoteNatPmpClient::retryDelay(4), 60s);
}

TEST(RemoteNatPmpClientValues, TheDefaultGatewayServesOnlyAddressesOfTheRouteInterface) {
    using lumorra::testing::FixedDefaultRouteSource;
    const FixedDefaultRouteSource routes(platform::DefaultRoute{"eth0", "192.168.0.1"},
                                         {{"eth0", {"192.168.0.20", "10.1.1.1"}}, {"wlan0", {"192.168.8.3"}}});
    EXPECT_EQ(RemoteNatPmpClient::defaultGateway("10.1.1.1", routes), "192.168.0.1");
    EXPECT_EQ(RemoteNatPmpClient::defaultGateway("192.168.8.3", routes), std::nullopt);
    EXPECT_EQ(RemoteNatPmpClient::defaultGateway("192.168.0.2", routes), std::nullopt);
    EXPECT_EQ(RemoteNatPmpClient::defaultGateway("192.168.0.20", FixedDefaultRouteSource()), std::nullopt);
}

TEST_F(RemoteNatPmpClientTest, FailedPassesRecordUnavailableAndRetryAfter15Then30ThenEvery60Seconds) {
    struct Case {
        const char* name;
        FakeGateway::Mode mode;
        std::function<std::optional<Bytes>(const Bytes&)> reply;
    };
    const Case cases[] = {
        {"silent", FakeGateway::Mode::silent, {}},
        {"socket error", FakeGateway::Mode::fail, {}},
        {"refused", FakeGateway::Mode::answer,
         [](const Bytes& request) {
             return request.size() == 2 ? addressResponse("203.0.113.7", 2) : mapResponse(50000, 61000, 120, 2);
         }},
        {"private address", FakeGateway::Mode::answer,
         [](const Bytes& request) {
             return request.size() == 2 ? addressResponse("192.168.0.7") : mapResponse(50000, 61000, 120);
         }},
        {"another internal port", FakeGateway::Mode::answer,
         [](const Bytes& request) {
             return request.size() == 2 ? addressResponse("203.0.113.7") : mapResponse(50001, 61000, 120);
         }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(journal);
        gateway.requests.clear();
        gateway.mode = c.mode;
        gateway.reply = c.reply;
        auto client = make();
        map(*client, host("10.0.0.5", 50000));
        EXPECT_EQ(records(), std::vector<Fields>{unavailable(50000)}) << c.name;
        for (const auto wait : {15s, 30s, 60s, 60s}) {
            const std::size_t before = records().size();
            clock.advance(wait - 1ms);
            EXPECT_EQ(records().size(), before) << c.name;
            clock.advance(1ms);
            EXPECT_EQ(records().size(), before + 1) << c.name;
        }
        EXPECT_EQ(records(), std::vector<Fields>(5, unavailable(50000))) << c.name;
        EXPECT_TRUE(published.empty()) << c.name;
        run(client->stop());
    }
}

core::asio::awaitable<void> sleepOrBreak(ManualClock* clock, bool* broken, core::Duration d) {
    if (!*broken && d == 60s) {
        *broken = true;
        throw std::runtime_error("the sleep broke");
    }
    co_await core::sleep(*clock, d);
}

TEST_F(RemoteNatPmpClientTest, ARenewalWaitThatBreaksCountsAsTheFirstFailure) {
    bool broken = false;
    auto client = make([this, &broken](core::Duration d) { return sleepOrBreak(&clock, &broken, d); });
    map(*client, host("10.0.0.5", 50000));
    EXPECT_EQ(records(), (std::vector<Fields>{published_(50000, 61000), unavailable(50000)}));
    clock.advance(15s - 1ms);
    EXPECT_EQ(gateway.requests.size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(gateway.requests.size(), 4u);
    EXPECT_EQ(records().back(), published_(50000, 61000));
    run(client->stop());
}

TEST_F(RemoteNatPmpClientTest, RemovingTheHeldCandidateEndsTheLoopAndDeletesTheMappingOnce) {
    auto client = make();
    map(*client, host("10.0.0.5", 50000));

    // Another candidate on the port is not the one held: nothing changes.
    run(client->removeHostCandidate(host("10.0.0.5", 50000, "generation 1")));
    EXPECT_EQ(gateway.deletions(), 0u);
    clock.advance(60s);
    EXPECT_EQ(gateway.requests.size(), 4u);

    run(client->removeHostCandidate(host("10.0.0.5", 50000)));
    ASSERT_EQ(gateway.requests.size(), 5u);
    EXPECT_EQ(gateway.requests.back().bytes, RemoteNatPmp::mapRequest(50000, 0, 61000));
    EXPECT_EQ(gateway.requests.back().gateway, "10.0.0.1");
    clock.advance(1h);
    EXPECT_EQ(gateway.requests.size(), 5u);

    // The lease is gone: the candidate seen again starts a new one from scratch.
    map(*client, host("10.0.0.5", 50000));
    EXPECT_EQ(gateway.requests.size(), 7u);
    EXPECT_EQ(gateway.requests.back().bytes, RemoteNatPmp::mapRequest(50000, 120));
    EXPECT_EQ(published.size(), 2u);
    run(client->stop());
}

TEST_F(RemoteNatPmpClientTest, StopDeletesEveryMappingOneAfterAnotherAndThenMapsNothing) {
    auto client = make();
    for (std::uint16_t port : {50000, 50001, 50002}) map(*client, host("10.0.0.5", port));
    ASSERT_EQ(gateway.requests.size(), 6u);
    gateway.deletionTime = 1s;

    TestTask<void> stopping(runtime.main(), client->stop());
    clock.runUntilIdle();
    for (std::size_t deletions = 1; deletions <= 3; ++deletions) {
        EXPECT_EQ(gateway.deletions(), deletions);
        EXPECT_FALSE(stopping.done());
        clock.advance(1s);
    }
    ASSERT_TRUE(stopping.succeeded()) << lumorra::testing::errorCode(stopping.error());
    const std::vector<Bytes> all = sent();
    EXPECT_EQ(std::vector<Bytes>(all.end() - 3, all.end()),
              (std::vector<Bytes>{RemoteNatPmp::mapRequest(50000, 0, 61000), RemoteNatPmp::mapRequest(50001, 0, 61000),
                                  RemoteNatPmp::mapRequest(50002, 0, 61000)}));

    map(*client, host("10.0.0.5", 50003));
    clock.advance(1h);
    EXPECT_EQ(gateway.requests.size(), 9u);
}

// A gateway stand-in on a loopback address, bound to `port` (0: any).
class Responder : public testing::LoopbackDatagramSocket {
public:
    using LoopbackDatagramSocket::LoopbackDatagramSocket;

    bool hasRequest() const { return hasDatagram(); }
    // The next request and the port it came from, once it has arrived.
    std::optional<std::pair<Bytes, std::uint16_t>> next() const {
        auto datagram = LoopbackDatagramSocket::next();
        if (!datagram) return std::nullopt;
        return std::pair{std::move(datagram->bytes), datagram->fromPort};
    }
    void send(const Bytes& datagram, std::uint16_t toPort) const { sendTo(datagram, toPort); }
};

class RemoteNatPmpExchangeTest : public ::testing::Test {
protected:
    TestTask<std::optional<Bytes>> exchange(std::uint16_t port) {
        return TestTask<std::optional<Bytes>>(
            runtime.main(), RemoteNatPmpClient::exchangeWithGateway(RemoteNatPmp::publicAddressRequest(), "127.0.0.1",
                                                                    runtime.workers(), runtime.blocking(), clock, port));
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    Responder gateway{"127.0.0.1"};
};

TEST_F(RemoteNatPmpExchangeTest, OnlyTheGatewaysAddressAndPortAnswerAndOthersCostATry) {
    Responder otherPort{"127.0.0.1"};
    Responder otherHost{"127.0.0.2", gateway.port()};
    auto task = exchange(gateway.port());
    clock.runUntilIdle();

    auto request = gateway.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first, RemoteNatPmp::publicAddressRequest());
    otherPort.send(addressResponse("198.51.100.1"), request->second);
    clock.runUntilIdle();

    request = gateway.next();
    ASSERT_TRUE(request);
    otherHost.send(addressResponse("198.51.100.2"), request->second);
    clock.runUntilIdle();

    request = gateway.next();
    ASSERT_TRUE(request);
    EXPECT_FALSE(task.done());
    gateway.send(addressResponse("203.0.113.7"), request->second);
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return task.done();
    }));
    EXPECT_EQ(task.value(), addressResponse("203.0.113.7"));
}

TEST_F(RemoteNatPmpExchangeTest, ThreeSilentWindowsOf300MsGiveNothing) {
    auto task = exchange(gateway.port());
    clock.runUntilIdle();
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(gateway.next()) << attempt;
        clock.advance(299ms);
        EXPECT_FALSE(gateway.hasRequest());
        EXPECT_FALSE(task.done());
        clock.advance(1ms);
    }
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), std::nullopt);
    EXPECT_FALSE(gateway.hasRequest());
}

}  // namespace
}  // namespace lumorra::webrtc
