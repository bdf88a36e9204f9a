// Controller input through a streaming host session, from the peer's hand-over into the transport
// relay to the input sink: the relay's queue, the session's routing and permission review, the
// coordinator's fence, the injector and the event poster, all on a pool with a thread per core. The
// peer is a double, the sink records. One producer thread hands events over at a steady rate; each
// event's latency is the time from its hand-over to its post.
//
// Keys (reliable: every one is posted) and absolute pointer moves (motion: a move that waits gives way
// to a later one, so only posted moves are timed), at 1,000 and at 100,000 events a second. Beside
// them, in the same run, a bare hop onto a strand of the same kind of pool at the same rates.
//
// Counters: median_us and p99_us per event; posted and coalesced events; refused (past the relay's cap).
#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/capture/ScriptedScreenCapture.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraRemoteMac/session/MacRemoteSession.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "tests/session/FakePeer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumorra::host {
// Reads the relay the session built.
struct MacRemoteSessionProbe {
    // Returns a reference into the session, so a caller that needs the relay for longer has to
    // copy the shared pointer, as Rig::start() does.
    static const auto& relay(const MacRemoteSession& s) { return s.relay_; }
};
}  // namespace lumorra::host

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra;
using namespace lumorra::host;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::RemoteInputEvent;
using protocol::RemoteTransportEvent;

class QuietDiag final : public HostDiagLog {
public:
    void log(std::string_view) override {}
};

// The room's socket: nothing arrives until the session closes it.
class IdleSocket final : public protocol::RemoteSignalSocket {
public:
    void resume() override {}
    // Nothing else touches the mailbox, so closing it is what ends a pending receive(); the error
    // tells the reader that the socket is closed.
    void cancel(int, std::optional<std::vector<std::uint8_t>>) override {
        incoming_.close(std::make_exception_ptr(core::AsyncError::closed()));
    }
    asio::awaitable<Message> receive() override { return incoming_.receive(); }
    asio::awaitable<void> send(Message) override { co_return; }
    // Answers at once with no error, so the room's connection looks alive for the whole run.
    void sendPing(PongHandler handler) override { handler(nullptr); }

private:
    core::Mailbox<Message> incoming_;
};

// Notes when each post reached the sink, by the key's sequence in the run or the move's position.
class TimingSink final : public platform::InputEventSink {
public:
    platform::InputPoint pointerLocation() override { return inner_.pointerLocation(); }
    void warp(platform::InputPoint point) override { inner_.warp(point); }
    std::unique_ptr<platform::InputEventSource> makeSource() override { return inner_.makeSource(); }
    // The event is kept here and not passed on to inner_, which serves only the other calls.
    void post(const platform::InputEvent& event, const platform::InputEventRoute&) override {
        // Read before the lock is taken, so a wait for the lock does not count as latency.
        const auto now = Clock::now();
        std::scoped_lock hold(lock_);
        posts_.push_back({event, now});
    }
    std::vector<platform::RunningApplication> runningApplications(std::string_view id) override {
        return inner_.runningApplications(id);
    }

    struct Post {
        platform::InputEvent event;
        Clock::time_point at;
    };
    // Empties the list as it hands it out, so the next iteration's posts start at index 0 again.
    std::vector<Post> take() {
        std::scoped_lock hold(lock_);
        return std::exchange(posts_, {});
    }
    std::size_t count() {
        std::scoped_lock hold(lock_);
        return posts_.size();
    }

private:
    lumorra::testing::RecordingInputEventSink inner_;
    // Posts arrive on pool threads while the benchmark thread polls count() and calls take().
    std::mutex lock_;
    std::vector<Post> posts_;
};

// hardware_concurrency() may return 0 when the number is unknown; the floor of two covers that and
// single-core machines.
unsigned poolThreads() { return std::max(2u, std::thread::hardware_concurrency()); }

// A streaming session over doubles; empty when it did not reach streaming.
struct Rig {
    Rig() {
        platform::ShareableContent displays;
        // The display starts at the origin and is exactly as large as the grid of points in
        // SessionMoves, which lets a post's location be turned back into the number of its move.
        displays.displays = {{.displayID = 1, .width = 640, .height = 480, .frame = {0, 0, 640, 480}}};
        screens->setContent(displays);
        windowServer->mainDisplay = 1;
    }

    // Builds the session over the doubles and brings it to streaming in steps: the session
    // connects its peer, the rig reports the peer as connected, and the host answers with a
    // ControlReady message that holds the input epoch. Returns false if a wait runs out; the
    // destructor then still finishes the session. The benchmarks hand over events only after a
    // true result.
    bool start() {
        MacRemoteSessionServices s;
        s.pool = runtime.workers();
        s.main = runtime.main();
        s.blocking = runtime.blocking();
        s.diag = diag;
        s.paths = std::make_shared<platform::PlatformPaths>(lumorra::testing::pathsIn(home));
        s.standardDefaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
        s.hostEncodesHEVC = [] { return false; };
        s.machineId = [] { return std::optional<std::string>(std::string(64, 'a')); };
        // Copies the shared pointer into the lambda, so the lambda does not depend on the rig, and
        // returns the same double whatever the options are.
        s.engine.makeFactory = [factory = factory](const webrtc::rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        s.engine.log = [](std::string_view) {};
        s.engine.clock = &core::defaultClock();
        s.capture.pool = runtime.workers();
        s.capture.blocking = runtime.blocking();
        s.capture.main = runtime.main();
        s.capture.log = diag;
        s.capture.clock = &core::defaultClock();
        s.capture.content = std::make_shared<HostShareableContentQuery>(HostShareableContentQuery::Context{
            screens, windowServer, &core::defaultClock(), diag, runtime.workers(), runtime.blocking()});
        s.capture.capture = screens;
        s.capture.windowServer = windowServer;
        s.audio.pool = runtime.workers();
        s.audio.log = diag;
        s.audio.clock = &core::defaultClock();
        s.audio.capture = screens;
        s.audio.windowServer = windowServer;
        s.coverShield.main = runtime.main();
        s.coverShield.log = diag;
        s.coverShield.clock = &core::defaultClock();
        // The end of the timed path: an event's latency stops when it is posted here.
        s.inputSink = sink;
        // Both permissions are granted, so the review runs for each event without turning it away.
        s.permissions = permissions;
        s.windowServer = windowServer;
        s.unlocker.blocking = runtime.blocking();
        s.unlocker.clock = &core::defaultClock();
        s.connectionDiagnostics = std::make_shared<webrtc::WebRTCConnectionDiagnostics>(
            home.path() / "journal.jsonl", core::defaultClock(), runtime.workers(), trace);
        // The lambda runs when the session needs its peer. It leaves the double in peer, where
        // hand() and epoch() reach it, and the handler h is the way back into the session.
        auto parts = std::make_shared<MacRemoteSessionParts>(
            std::move(s), [this](std::shared_ptr<webrtc::NativeWebRTCEngine>, protocol::RemoteTransportEventHandler h) {
                peer = std::make_shared<lumorra::host::testing::FakePeer>(std::move(h));
                return peer;
            });
        HostClaimedSession claim;
        claim.id = "5B0E8C2A-3F4D-4B6A-9C1E-7D2F8A9B0C1D";
        claim.hostId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
        claim.scopes = {"view", "input"};
        claim.supportsControlAvailability = true;
        // Milliseconds since the Unix epoch plus 3,600,000, so the token expires an hour from now,
        // well after the run.
        claim.signalTokenExpiresAt =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            3'600'000;
        session = MacRemoteSession::create(
            parts, std::move(claim), protocol::RemoteQualityProfile::balanced, std::nullopt, nullptr, nullptr,
            [](HostSessionStateReporter::Text, HostSessionStateReporter::Text, HostSessionStateReporter::Text)
                -> asio::awaitable<void> { co_return; },
            nullptr, {}, std::nullopt, std::make_shared<IdleSocket>(), {},
            [](MacRemoteSession::Event) -> asio::awaitable<void> { co_return; });
        // The completion handler shares ownership of the promise, so it can still set it if the
        // rig's wait has run out. It signals the end whether run() returned or threw.
        auto ran = std::make_shared<std::promise<void>>();
        runEnded = ran->get_future();
        asio::co_spawn(runtime.workers(), session->run(), [ran](std::exception_ptr) { ran->set_value(); });
        if (!waitFor([&] { return peer->connects().size() == 1; })) return false;
        // Spelled the same as claim.id above; the two have to be changed together.
        generation = protocol::RemoteConnectionGeneration("5B0E8C2A-3F4D-4B6A-9C1E-7D2F8A9B0C1D");
        peer->emit(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::connected()));
        // The epoch appears once the host has declared control ready, so its presence serves as
        // the sign that input can be sent.
        if (!waitFor([&] { return epoch().has_value(); })) return false;
        relay = MacRemoteSessionProbe::relay(*session);
        return true;
    }

    // Ends the session while everything it runs on still exists. finish() is started on the pool,
    // it and run() get up to thirty seconds each, and then the relay, the session and the peer are
    // released ahead of the other members. Without a session there is nothing to end.
    ~Rig() {
        if (!session) return;
        auto ended = std::make_shared<std::promise<void>>();
        auto done = ended->get_future();
        asio::co_spawn(runtime.workers(), session->finish("done", false, false), [ended](std::exception_ptr) { ended->set_value(); });
        done.wait_for(30s);
        runEnded.wait_for(30s);
        relay.reset();
        session.reset();
        peer.reset();
    }

    // Looks through the messages the host has sent to the peer and returns the epoch of the first
    // ControlReady, or nothing while none has been sent.
    std::optional<std::uint64_t> epoch() const {
        for (const auto& message : peer->hostMessages()) {
            if (const auto* ready = std::get_if<protocol::RemoteHostMessage::ControlReady>(&message.value))
                return ready->inputEpoch;
        }
        return std::nullopt;
    }

    // Polls once a millisecond for up to thirty seconds. The condition is tested before the
    // deadline, so one that already holds returns without a sleep.
    static bool waitFor(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 30s;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Stamps the event with the connection's generation and epoch and emits it as if the
    // controller had sent it. Needs a successful start(), since the epoch is read without a check.
    // The caller notes the time before this call, so the stamping is part of the latency.
    void hand(RemoteInputEvent input) {
        input.generation = generation.rawValue;
        input.inputEpoch = *epoch();
        peer->emit(RemoteTransportEvent(generation, RemoteTransportEvent::Kind::input(), std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::move(input)));
    }

    lumorra::testing::TemporaryHome home;
    // Declared after home and before the members that use its executors. Members are destroyed in
    // reverse, so the runtime outlasts those and ends while the temporary folder still exists.
    core::Runtime runtime{poolThreads(), 2};
    const webrtc::WebRTCDiag trace{lumorra::testing::pathsIn(home), core::defaultClock()};
    std::shared_ptr<QuietDiag> diag = std::make_shared<QuietDiag>();
    std::shared_ptr<webrtc::rtc::testing::RecordingPeerConnectionFactory> factory =
        std::make_shared<webrtc::rtc::testing::RecordingPeerConnectionFactory>();
    std::shared_ptr<lumorra::testing::ScriptedScreenCapture> screens =
        std::make_shared<lumorra::testing::ScriptedScreenCapture>(runtime.workers());
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windowServer =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<lumorra::testing::FixedHostPermissions> permissions =
        std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true});
    std::shared_ptr<TimingSink> sink = std::make_shared<TimingSink>();
    std::shared_ptr<lumorra::host::testing::FakePeer> peer;
    std::shared_ptr<MacRemoteSession> session;
    std::shared_ptr<MacTransportEventRelay> relay;
    protocol::RemoteConnectionGeneration generation{""};
    std::future<void> runEnded;
};

}  // namespace

namespace {

// Hands `count` events over at `rate` a second from this thread, noting when each went.
template <class Make>
std::vector<Clock::time_point> paced(std::size_t count, double rate, Make make) {
    std::vector<Clock::time_point> handed;
    handed.reserve(count);
    // At 1,000 events a second the spacing is 1 ms, at 100,000 it is 10 microseconds.
    const auto spacing = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        while (Clock::now() < next) {
            // Sleeps only while more than 200 microseconds remain and spins for the rest, since a
            // sleep can overrun. With a spacing of 10 microseconds the wait is spinning alone.
            if (next - Clock::now() > 200us) std::this_thread::sleep_for(100us);
        }
        // Noted before make(i), so the hand-over itself counts toward the latency.
        handed.push_back(Clock::now());
        make(i);
        // Advances from the schedule and not from the present time. After a delay the late events
        // follow each other without a wait until the schedule is met again, so a stall does not
        // lower the overall rate.
        next += spacing;
    }
    return handed;
}

// Takes the list by value because it sorts it; callers read its size for their own counters first.
void report(benchmark::State& state, std::vector<double> latencies) {
    if (latencies.empty()) {
        state.SkipWithError("nothing was posted");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&latencies](double fraction) {
        // With 2,000 samples, 0.5 gives index 1,000 and 0.99 gives 1,980; the min keeps the index
        // inside the list.
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(fraction * latencies.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Gives both rates a run of moderate length: 50,000 events at 100,000 a second take half a second,
// 2,000 at 1,000 a second take two.
std::size_t countFor(double rate) { return rate >= 10'000 ? 50'000 : 2'000; }

void SessionKeys(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("the session did not reach streaming");
        return;
    }
    std::vector<double> latencies;
    // Runs on across iterations, so no sequence number is used twice within a session.
    std::uint64_t sequence = 0;
    double refused = 0;
    for (auto _ : state) {
        // The relay's figures add up over the session's life, so the iteration works with
        // differences from this snapshot.
        const auto before = rig.relay->statistics();
        const std::size_t count = countFor(rate);
        const auto handed = paced(count, rate, [&](std::size_t i) {
            // Dividing by two gives a press and its release the same key: event 0 presses code 0,
            // event 1 releases it, event 2 presses code 1. After code 49 in events 98 and 99,
            // event 100 starts at 0 again.
            rig.hand(RemoteInputEvent::keyboard(++sequence, static_cast<std::uint16_t>((i / 2) % 50), {}, i % 2 == 0));
        });
        // All of them posted, or the session fell so far behind that its relay ended it.
        Rig::waitFor([&] { return rig.sink->count() >= count || rig.relay->statistics().refused > before.refused; });
        // An event still queued in the relay at this point would turn up among the next
        // iteration's posts and shift their positions.
        Rig::waitFor([&] { return rig.relay->waiting() == 0; });
        const auto posts = rig.sink->take();
        refused += static_cast<double>(rig.relay->statistics().refused - before.refused);
        // Keys are never dropped before the cap, so the posts are the first events handed over, in order.
        for (std::size_t i = 0; i < std::min(count, posts.size()); ++i) latencies.push_back(micros(posts[i].at - handed[i]));
    }
    state.counters["refused"] = refused;
    state.counters["posted"] = static_cast<double>(latencies.size());
    report(state, std::move(latencies));
}

// Moves cannot be matched to their hand-over by order as keys are, because a waiting move may give
// way to a later one. The position carries the index to the sink instead.
void SessionMoves(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("the session did not reach streaming");
        return;
    }
    std::vector<double> latencies;
    std::uint64_t sequence = 0;
    double coalesced = 0;
    for (auto _ : state) {
        const auto before = rig.relay->statistics();
        const std::size_t count = countFor(rate);
        // Each move goes to a point of its own, so a post names the move it came from.
        const auto handed = paced(count, rate, [&](std::size_t i) {
            rig.hand(RemoteInputEvent::pointerAbsolute(++sequence, static_cast<double>(i % 640),
                                                       static_cast<double>((i / 640) % 480)));
        });
        // Every move is either posted once or folded into a later one.
        Rig::waitFor([&] {
            // One snapshot serves the whole test, so delivered and coalesced belong together. With
            // 2,000 moves, 1,950 delivered and 50 coalesced satisfy the sum, and the wait then
            // lasts until the sink holds at least 1,950 posts.
            const auto now = rig.relay->statistics();
            return rig.relay->waiting() == 0 &&
                   (now.delivered - before.delivered) + (now.coalesced - before.coalesced) >= count &&
                   rig.sink->count() >= now.delivered - before.delivered;
        });
        const auto posts = rig.sink->take();
        coalesced += static_cast<double>(rig.relay->statistics().coalesced - before.coalesced);
        for (const auto& post : posts) {
            const auto* mouse = std::get_if<platform::MouseInputEvent>(&post.event.body);
            if (!mouse) continue;
            // Undoes the mapping above: move 1,000 went to x = 360, y = 1, and 1 * 640 + 360 is
            // 1,000 again. The grid has 307,200 points, more than the 50,000 moves of the longest
            // run, so no two moves share one.
            const auto index = static_cast<std::size_t>(mouse->location.y) * 640 + static_cast<std::size_t>(mouse->location.x);
            // Keeps a location outside this run's moves from reading past the end of handed.
            if (index < count) latencies.push_back(micros(post.at - handed[index]));
        }
    }
    state.counters["coalesced"] = coalesced;
    state.counters["posted"] = static_cast<double>(latencies.size());
    report(state, std::move(latencies));
}

// The floor: the same hand-over rate onto a strand of a pool of the same size, timed to the handler.
void BareStrandHop(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    core::Runtime runtime{poolThreads(), 0};
    // A strand runs its handlers one at a time, so a slow one delays those behind it, as in the
    // session's own queue.
    auto strand = asio::make_strand(runtime.workers());
    std::vector<double> latencies;
    for (auto _ : state) {
        const std::size_t count = countFor(rate);
        // Each handler writes only the slot of its own index, so the slots need no lock.
        std::vector<Clock::time_point> ran(count);
        std::atomic<std::size_t> done{0};
        const auto handed = paced(count, rate, [&](std::size_t i) {
            asio::post(strand, [&ran, &done, i] {
                ran[i] = Clock::now();
                // Pairs with the acquire load below: once that load sees the full count, all the
                // times written to ran are visible to the benchmark thread.
                done.fetch_add(1, std::memory_order_release);
            });
        });
        Rig::waitFor([&] { return done.load(std::memory_order_acquire) == count; });
        for (std::size_t i = 0; i < count; ++i) latencies.push_back(micros(ran[i] - handed[i]));
    }
    report(state, std::move(latencies));
}

// A single iteration already holds thousands of timed events, so it is fixed at one; otherwise the
// library would repeat the run to fill its minimum time. Real time is used because the work
// happens on pool threads.
BENCHMARK(SessionKeys)->Arg(1'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionMoves)->Arg(1'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareStrandHop)->Arg(1'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
