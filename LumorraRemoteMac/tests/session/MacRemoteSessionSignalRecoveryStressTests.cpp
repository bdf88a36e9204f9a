#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/RunUntil.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// The session's media parts load GStreamer, whose GLib type and quark tables live as long as the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_malloc\n"; }

namespace lumorra::host {

namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using Recovery = MacRemoteSessionRecoveryProbe;
using protocol::RemoteSignalMessage;

// The end takes milliseconds even on a loaded machine; only a send or a finish left unanswered gets near it.
constexpr auto kEndBound = std::chrono::seconds(30);

struct RefreshCounts {
    int inFlight = 0;
    int mostInFlight = 0;
    int succeeded = 0;
};

// A refresh that takes a random while on the manual clock, so rounds overlap whatever else runs.
asio::awaitable<HostSessionSignalCredentials> slowRefresh(RefreshCounts* counts, core::Clock* clock,
                                                          core::Random* random) {
    ++counts->inFlight;
    counts->mostInFlight = std::max(counts->mostInFlight, counts->inFlight);
    const auto pause = std::chrono::milliseconds(random->uint64() % 100);
    std::exception_ptr failure;
    try {
        co_await core::sleep(*clock, pause);
    } catch (...) {
        failure = std::current_exception();
    }
    --counts->inFlight;
    if (failure) std::rethrow_exception(failure);
    ++counts->succeeded;
    co_return HostSessionSignalCredentials{.signalToken = "token-2", .iceServers = {}};
}

class MacRemoteSessionSignalRecoveryStressTest : public MacRemoteSessionTest {
protected:
    MacRemoteSessionSignalRecoveryStressTest() {
        adjustServices = [this](MacRemoteSessionServices& services) { services.random = &seeded; };
        refreshCredentials = [this]() { return slowRefresh(&counts, &clock, &drawn); };
    }
    core::SeededRandom seeded{1};
    core::SeededRandom drawn{2};
    RefreshCounts counts;
};

TEST_F(MacRemoteSessionSignalRecoveryStressTest, SocketFailuresAtRandomPointsLeaveOneSocketAndOneRecovery) {
    lumorra::testing::LoopbackWebSocketServer server;
    core::WebSocketClient::Options options;
    options.network.clock = &clock;
    webSockets = std::make_shared<core::WebSocketClient>(options);
    auto endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server.port())}, clock, [](const std::string&) {});
    auto room = std::make_shared<FakeSocket>(clock);
    auto claim = claimWith({"view"});
    claim.signalTokenExpiresAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count() + 86'400'000;
    auto session = make(claim, std::nullopt, nullptr, endpoints, room);
    peer->scriptDirectTransportReady(true);  // the media path holds (no lease end); the answer is awaited, so
                                            // every new socket replays
    peer->setAwaitingAnswer(true);
    lumorra::testing::TestTask<void> runTask(runtime.workers(), session->run());
    clock.runUntilIdle();
    room->failReads(std::make_exception_ptr(core::URLError(core::URLErrorCode::networkConnectionLost)));

    // The server's own thread ends connections while the test thread drives sends and time.
    std::atomic<bool> done{false};
    std::thread injector([&] {
        core::SeededRandom random(3);
        for (int i = 0; i < 150; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200 + random.uint64() % 1800));
            switch (random.uint64() % 3) {
                case 0: server.close(4000); break;
                case 1: server.drop(); break;
                default: server.withholdPongs(random.uint64() % 2 == 0); break;
            }
        }
        done = true;
    });

    core::SeededRandom random(4);
    std::vector<std::unique_ptr<lumorra::testing::TestTask<HostSignalDeliveryResult>>> sends;
    while (!done) {
        if (random.uint64() % 2 == 0) {
            RemoteSignalMessage message{RemoteSignalMessage::Candidate{
                {"candidate:1 1 UDP 2122252543 192.168.1.2 " + std::to_string(50000 + sends.size()) + " typ host", "0", 0}}};
            sends.push_back(std::make_unique<lumorra::testing::TestTask<HostSignalDeliveryResult>>(
                runtime.workers(), session->sendSignal(std::move(message), std::nullopt)));
        }
        clock.advance(std::chrono::milliseconds(random.uint64() % 3000));
        std::this_thread::sleep_for(std::chrono::microseconds(random.uint64() % 500));
        clock.runUntilIdle();
        // Only one recovery task ever fetches credentials and opens sockets.
        ASSERT_LE(counts.mostInFlight, 1);
        if (const auto* task = Recovery::recoveryTask(*session)) {
            ASSERT_LE(task->size(), 1u);
        }
        ASSERT_LE(server.handshakes().size(), static_cast<std::size_t>(counts.succeeded));
        ASSERT_FALSE(session->stopped());
    }
    injector.join();
    EXPECT_EQ(peer->closes(), 0);

    // Every send is answered and the session ends, whatever its sockets went through.
    lumorra::testing::TestTask<void> end(runtime.workers(), session->finish("done", false, false));
    lumorra::testing::pumpWhilePending(runtime, clock, [&] {
        std::string pending;
        if (!end.done()) pending += "the finish; ";
        if (!runTask.done()) pending += "the run task; ";
        std::string unanswered;
        for (std::size_t i = 0; i < sends.size(); ++i)
            if (!sends[i]->done()) unanswered += " " + std::to_string(i);
        if (!unanswered.empty()) pending += "sends" + unanswered + " of " + std::to_string(sends.size());
        return pending;
    }, kEndBound);
    EXPECT_FALSE(Probe::socket(*session));
    EXPECT_EQ(Recovery::recoveryTask(*session), nullptr);
    EXPECT_EQ(counts.inFlight, 0);
}

}  // namespace
}  // namespace lumorra::host
