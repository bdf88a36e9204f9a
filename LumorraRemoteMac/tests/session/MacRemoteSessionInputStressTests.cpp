// Controller input through the real relay, session, coordinator, injector and poster, on a pool with many
// threads; only the peer's transport and the input sink are doubles. One test thread hands the events
// over as the peer does, in order.
#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using protocol::RemoteInputEvent;
using protocol::RemotePointerButton;
using Kind = RemoteTransportEvent::Kind;

// hardware_concurrency() may return 0 when the count is unknown, so eight is the floor: a 4-core
// machine gets 8 threads, a 12-core one 12.
unsigned manyThreads() { return std::max(8u, std::thread::hardware_concurrency()); }

class MacRemoteSessionInputStressTest : public MacRemoteSessionTest {
protected:
    MacRemoteSessionInputStressTest() {
        // Set in the constructor because SetUp builds the session, and the services must name the
        // pool by then. Only these three executors move to the pool; the remaining services stay
        // on the fixture's own runtime, which runs only when pumped.
        adjustServices = [this](MacRemoteSessionServices& s) {
            s.pool = pool.workers();
            s.capture.pool = pool.workers();
            s.audio.pool = pool.workers();
        };
    }

    void SetUp() override {
        showOneDisplay();
        auto claim = claimWith({"view", "input"});
        claim.supportsControlAvailability = true;
        // Milliseconds on the manual clock's wall time, one hour ahead.
        claim.signalTokenExpiresAt =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count() + 3'600'000;
        room = std::make_shared<FakeSocket>(clock);
        session = make(std::move(claim), std::nullopt, nullptr, nullptr, room);
        // Shared with the completion handler, which runs on a pool thread. The handler drops the
        // exception, so runEnded says only that run() is over, not that it succeeded.
        auto ran = std::make_shared<std::promise<void>>();
        runEnded = ran->get_future();
        core::asio::co_spawn(pool.workers(), session->run(), [ran](std::exception_ptr) { ran->set_value(); });
        // The capture double answers on the test's own contexts: they are pumped until the session streams.
        lumorra::testing::pumpUntil(runtime, clock, [&] { return peer->connects().size() == 1; });
        // Sent only once the peer has recorded its connect, and stamped with the session's current
        // generation.
        peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::connected()));
        lumorra::testing::pumpUntil(runtime, clock, [&] { return controlReadyEpoch().has_value(); });
        // Guards the dereference below. A failure here skips the test body, but TearDown still
        // runs and ends the session.
        ASSERT_TRUE(controlReadyEpoch());
        epoch = *controlReadyEpoch();
        relay = Probe::relay(*session);
    }

    // Waits for both finish() and run() to complete before dropping the objects they use, pumping
    // the fixture's contexts meanwhile.
    void TearDown() override {
        if (session) {
            auto ended = std::make_shared<std::promise<void>>();
            auto done = ended->get_future();
            core::asio::co_spawn(pool.workers(), session->finish("done", false, false),
                                 [ended](std::exception_ptr) { ended->set_value(); });
            lumorra::testing::pumpUntil(runtime, clock, [&] {
                // A zero wait only polls the futures; blocking here would stop the pumping.
                return done.wait_for(0s) == std::future_status::ready &&
                       runEnded.wait_for(0s) == std::future_status::ready;
            });
        }
        // Nothing that holds the pool's strands may outlive it.
        relay.reset();
        session.reset();
        // The peer belongs to the base fixture, so without this reset it would be destroyed after
        // the pool.
        peer.reset();
        EXPECT_EQ(clock.pendingWaits(), 0u);
    }

    // Takes the first control-ready message the peer was sent. Empty until then, which lets SetUp
    // use it as its pumping condition too.
    std::optional<std::uint64_t> controlReadyEpoch() const {
        for (const auto& message : peer->hostMessages()) {
            if (const auto* ready = std::get_if<protocol::RemoteHostMessage::ControlReady>(&message.value))
                return ready->inputEpoch;
        }
        return std::nullopt;
    }

    // Overwrites the event's generation and epoch with those SetUp obtained, so the session sees
    // current input. The sequence number stays the caller's.
    void hand(RemoteInputEvent input) {
        input.generation = Probe::generation(*session).rawValue;
        input.inputEpoch = epoch;
        peer->emit(RemoteTransportEvent(Probe::generation(*session), Kind::input(), std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::move(input)));
    }

    // Accepts more than `count` events, so tests needing an exact number check the size
    // afterwards.
    bool sinkHolds(std::size_t count) {
        return lumorra::testing::eventually([&] { return inputSink->posted().size() >= count; });
    }

    core::Runtime pool{manyThreads(), 1};  // goes before the fixture's clock, which it uses
    std::shared_ptr<FakeSocket> room;
    std::shared_ptr<MacRemoteSession> session;
    std::shared_ptr<MacTransportEventRelay> relay;
    std::future<void> runEnded;
    std::uint64_t epoch = 0;
    // Incremented before use, so each test's first event is number 1.
    std::uint64_t sequence = 0;
};

TEST_F(MacRemoteSessionInputStressTest, ABurstOfKeysReachesTheSinkCompleteAndInOrder) {
    constexpr std::size_t events = 20'000;
    std::vector<platform::KeyInputEvent> expected;
    for (std::size_t i = 0; i < events; ++i) {
        // Two successive events share a code: 0 and 1 press and release code 0, 2 and 3 code 1,
        // and event 100 returns to code 0.
        const auto code = static_cast<std::uint16_t>((i / 2) % 50);
        const bool down = i % 2 == 0;
        hand(RemoteInputEvent::keyboard(++sequence, code, {}, down));
        expected.push_back({code, down, 0});
    }
    ASSERT_TRUE(sinkHolds(events));
    std::vector<platform::KeyInputEvent> keys;
    for (const auto& posted : inputSink->posted()) {
        // The third field is zeroed on both sides, so the comparison covers only code, direction
        // and order.
        if (const auto* key = std::get_if<platform::KeyInputEvent>(&posted.event.body)) keys.push_back({key->keyCode, key->isDown, 0});
    }
    ASSERT_EQ(keys.size(), events);
    EXPECT_TRUE(keys == expected);
    EXPECT_EQ(relay->statistics().refused, 0u);
}

TEST_F(MacRemoteSessionInputStressTest, PressesAndReleasesNeverSwap) {
    constexpr int pairs = 1'000;
    for (int i = 0; i < pairs; ++i) {
        // Stays within the 100-point width of the display. The differing y values, 10 and 20, tell
        // a press from its release.
        const double x = i % 100;
        hand(RemoteInputEvent::pointerButton(++sequence, RemotePointerButton::left(), true, x, 10));
        hand(RemoteInputEvent::pointerButton(++sequence, RemotePointerButton::left(), false, x, 20));
    }
    // A press posts a move to its point, then the press; a release posts the release alone.
    ASSERT_TRUE(sinkHolds(3 * pairs));
    const auto posted = inputSink->posted();
    // Catches surplus events, which would also shift the indices below.
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(3 * pairs));
    namespace T = platform::MouseEventType;
    for (int i = 0; i < pairs; ++i) {
        SCOPED_TRACE(i);
        // Pair 2, for example, occupies entries 6, 7 and 8.
        const auto& move = std::get<platform::MouseInputEvent>(posted[3 * i].event.body);
        const auto& press = std::get<platform::MouseInputEvent>(posted[3 * i + 1].event.body);
        const auto& release = std::get<platform::MouseInputEvent>(posted[3 * i + 2].event.body);
        ASSERT_EQ(move.type, T::moved);
        ASSERT_EQ(press.type, T::leftDown);
        ASSERT_EQ(release.type, T::leftUp);
        ASSERT_NEAR(press.location.x, i % 100, 1e-9);
        ASSERT_NEAR(press.location.y, 10, 1e-9);
        ASSERT_NEAR(release.location.x, i % 100, 1e-9);
        ASSERT_NEAR(release.location.y, 20, 1e-9);
    }
}

// A sink that takes 1 ms per event: motion that waits collapses, so almost nothing waits, every event is
// either applied or folded into a later one, and the last position is the one applied last.
TEST_F(MacRemoteSessionInputStressTest, MotionForASlowSinkWaitsBarelyAndEndsAtTheLastPosition) {
    inputSink->onPost([](const platform::InputEvent&) { std::this_thread::sleep_for(1ms); });
    // Counters are compared as differences, leaving out whatever the relay counted before the
    // burst.
    const auto before = relay->statistics();
    constexpr int motions = 5'000;
    for (int i = 0; i < motions - 1; ++i) hand(RemoteInputEvent::pointerAbsolute(++sequence, i % 100, 10));
    // No earlier motion has y 40, so this position identifies the final event; x 42 alone would
    // not.
    hand(RemoteInputEvent::pointerAbsolute(++sequence, 42, 40));
    // An empty queue alone is not enough, as the last motion may have left it without having
    // reached the sink.
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        const auto posted = inputSink->posted();
        return relay->waiting() == 0 && !posted.empty() &&
               std::get<platform::MouseInputEvent>(posted.back().event.body).location == platform::InputPoint{42, 40};
    }));
    const auto after = relay->statistics();
    EXPECT_LE(after.mostWaiting, 2u);
    // Each motion counts once: if 400 were delivered, 4,600 must have been folded.
    EXPECT_EQ((after.delivered - before.delivered) + (after.coalesced - before.coalesced),
              static_cast<std::uint64_t>(motions));
    // One post per delivered motion, and none left over from SetUp.
    EXPECT_EQ(inputSink->posted().size(), after.delivered - before.delivered);
}

}  // namespace
}  // namespace lumorra::host
