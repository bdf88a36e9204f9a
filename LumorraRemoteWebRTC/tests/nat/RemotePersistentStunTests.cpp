#include "nat/RemotePersistentStun.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "tests/support/LoopbackDatagramSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::map<std::string, std::string>;

// A STUN server stand-in on 127.0.0.1: it only collects what arrives, and answers when asked to.
class Responder : public testing::LoopbackDatagramSocket {
public:
    using Request = Datagram;

    std::string url(const std::string& host = "127.0.0.1") const { return "stun:" + host + ":" + std::to_string(port()); }
    bool hasRequest() const { return hasDatagram(); }
    void answer(const Bytes& datagram, std::uint16_t port) const { sendTo(datagram, port); }
};

class RemotePersistentStunTest : public ::testing::Test {
protected:
    std::shared_ptr<RemotePersistentStun> make(std::vector<std::string> urls) {
        return std::make_shared<RemotePersistentStun>(std::move(urls), clock, journal, runtime.workers(), runtime.blocking());
    }

    void start(RemotePersistentStun& stun) {
        TestTask<void> task(runtime.main(), stun.start());
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    }

    std::vector<WebRTCIceDiagnosticEntry> entries() const {
        std::ifstream in(journal, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return decodeJournalLines(text.str());
    }

    // The fields of every record, checking the parts every record shares.
    std::vector<Fields> records() const {
        std::vector<Fields> out;
        for (const auto& entry : entries()) {
            EXPECT_EQ(entry.record.kind, "natPrewarm");
            EXPECT_EQ(entry.peer, "host");
            EXPECT_EQ(entry.generation, "prewarm");
            out.push_back(entry.record.fields);
        }
        return out;
    }

    static Fields phase(const std::string& name, std::uint16_t port) {
        return {{"phase", name}, {"localPort", std::to_string(port)}};
    }

    static void expectRequest(const std::optional<Responder::Request>& request, std::uint16_t fromPort,
                              std::set<Bytes>& ids) {
        ASSERT_TRUE(request);
        EXPECT_EQ(request->fromPort, fromPort);
        ASSERT_EQ(request->bytes.size(), 20u);
        EXPECT_EQ(Bytes(request->bytes.begin(), request->bytes.begin() + 8),
                  (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
        const Bytes id(request->bytes.begin() + 8, request->bytes.end());
        EXPECT_NE(id, Bytes(12, 0));
        EXPECT_TRUE(ids.insert(id).second) << "an identifier was sent twice";
    }

    lumorra::testing::TemporaryHome home;
    std::filesystem::path journal = home.path() / "journal" / "ice-diagnostics.jsonl";
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    Responder first;
    Responder second;
};

TEST_F(RemotePersistentStunTest, StartedTwiceItRunsOneLoopThatWaitsAfterEachSilentServerAndEvery20Seconds) {
    // A refused URL is left out; the second server is reached by name.
    auto stun = make({first.url(), "stuns:127.0.0.1:3478", second.url("localhost")});
    start(*stun);
    start(*stun);

    auto written = records();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(written[0].at("phase"), "bound");
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(written[0].at("localPort")));
    ASSERT_NE(port, 0);

    std::set<Bytes> ids;
    for (int cycle = 0; cycle < 2; ++cycle) {
        expectRequest(first.next(), port, ids);
        clock.advance(199ms);
        EXPECT_FALSE(second.hasRequest());
        clock.advance(1ms);
        expectRequest(second.next(), port, ids);
        clock.advance(199ms);
        EXPECT_EQ(records().size(), 1u + cycle);
        clock.advance(1ms);
        EXPECT_EQ(records().back(), phase("keepalive", port));

        // The next cycle begins 20 s after this one ended, not earlier.
        clock.advance(RemotePersistentStun::cycleInterval - 1ms);
        EXPECT_FALSE(first.hasRequest());
        clock.advance(1ms);
    }
    // Exactly one request per server and cycle: a second loop would have sent more.
    expectRequest(first.next(), port, ids);
    EXPECT_FALSE(second.hasRequest());
    EXPECT_EQ(records(), (std::vector<Fields>{{{"phase", "bound"}, {"localPort", std::to_string(port)}},
                                             phase("keepalive", port), phase("keepalive", port)}));

    const auto stamped = entries();
    ASSERT_EQ(stamped.size(), 3u);
    EXPECT_NEAR(stamped[2].timestamp - stamped[1].timestamp, 20.4, 1e-3);
    EXPECT_NEAR(*stamped[2].uptime - *stamped[1].uptime, 20.4, 1e-3);
}

TEST_F(RemotePersistentStunTest, AnUnresolvableFirstServerFailsEachCycleBeforeTheSecondAndKeepsTheSocket) {
    // A 64-character label cannot be put into a DNS query, so the lookup fails without leaving the machine.
    auto stun = make({"stun:" + std::string(64, 'a') + ".invalid:3478", second.url()});
    start(*stun);
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return records().size() == 2;
    }));
    const auto written = records();
    ASSERT_EQ(written[0].at("phase"), "bound");
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(written[0].at("localPort")));
    EXPECT_EQ(written[1], phase("keepaliveFailed", port));

    clock.advance(RemotePersistentStun::cycleInterval);
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return records().size() == 3;
    }));
    EXPECT_EQ(records().back(), phase("keepaliveFailed", port));
    EXPECT_FALSE(second.hasRequest());
}

TEST_F(RemotePersistentStunTest, AReplyIsDrainedAndEndsTheWaitWithoutBeingAFailure) {
    auto stun = make({first.url(), second.url()});
    start(*stun);
    const auto request = first.next();
    ASSERT_TRUE(request);
    // A well-formed success response for that request; its content is never looked at.
    Bytes reply = request->bytes;
    reply[0] = 0x01;
    reply[1] = 0x01;
    reply[3] = 12;
    reply.insert(reply.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xF5, 0x23, 0xEA, 0x12, 0xD5, 0x45});
    first.answer(reply, request->fromPort);

    // The second server is reached without the clock moving.
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return second.hasRequest();
    }));
    clock.advance(200ms);
    EXPECT_EQ(records().back(), phase("keepalive", request->fromPort));
}

}  // namespace
}  // namespace lumorra::webrtc
