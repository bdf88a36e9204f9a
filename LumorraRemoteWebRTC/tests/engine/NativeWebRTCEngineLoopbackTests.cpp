/*
 * Runs the engine over real webrtcbin on loopback, with real threads and real time, so the tests
 * poll with a bound instead of driving a clock. The scope widens from test to test: first one
 * engine's video source feeding a bare connection pair, then two engines whose signalling
 * EnginePair carries, then two complete peers with media and all their channels. Events arrive on
 * pool threads while the test thread waits, so what both touch is kept under a mutex and handed
 * out as copies.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"
#include "tests/support/ProcessHome.h"
#include "tests/support/SdpLine.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <map>
#include <cstring>
#include <mutex>
#include <vector>
#include <string>
#include <filesystem>
#include <algorithm>
#include <thread>

namespace lumorra::webrtc {
namespace {

using lumorra::testing::eventually;
using rtc::testing::RtcLoopbackPair;

// Frames arrive on a thread other than the test's. The mutex is open to the test because it reads
// width and height itself; they hold the size of the latest frame.
struct FrameCounter final : rtc::RtcVideoRenderer {
    void onFrame(const rtc::RtcDecodedVideoFrame& frame) override {
        std::scoped_lock hold(mutex);
        width = frame.width;
        height = frame.height;
        ++frames;
    }
    std::uint64_t count() {
        std::scoped_lock hold(mutex);
        return frames;
    }
    std::mutex mutex;
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;
};

TEST(NativeWebRTCEngineLoopback, ScreenFramesPushedIntoTheEngineAreDecodedByTheOtherPeer) {
    // Declared before the engine, so that the engine, which runs on this pool, is destroyed first.
    boost::asio::thread_pool pool{2};
    NativeWebRTCEngine::Settings settings;
    settings.outgoingVideoPreset = protocol::RemoteVideoQualityPreset::automatic;
    NativeWebRTCEngine::Environment environment;
    environment.makeFactory = testing::loopbackPeerConnectionFactory;
    environment.log = [](std::string_view) {};
    const auto engine = std::make_shared<NativeWebRTCEngine>(
        pool.get_executor(), settings, WebRTCIceDiagnosticJournal(testing::processHome() / "loopback" / "ice.jsonl"),
        nullptr, nullptr, environment);

    // The pair comes from the engine's own factory, so the connection, the track and the engine's
    // video source all belong to one factory.
    RtcLoopbackPair pair(engine->factory(), {});
    ASSERT_TRUE(pair.start());
    auto track = engine->factory()->createVideoTrack(engine->nativeVideoSource(), "lumorra-screen");
    // Added before negotiate() so that the offer already contains the video section; a track added
    // later would need another round.
    ASSERT_TRUE(pair.offerer().addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly));

    testing::ScreenFeeder feeder(*engine->videoSource());
    feeder.start();

    // The result is an error text, so an empty optional means success.
    EXPECT_EQ(pair.negotiate(), std::nullopt);
    auto remote = pair.waitForTrack(pair.answererPeer(), rtc::RtcMediaKind::video);
    auto counter = std::make_shared<FrameCounter>();
    if (remote) {
        // No assertion may leave while the feeder runs.
        EXPECT_TRUE(remote->receiver()->track()->addVideoRenderer(counter));
        EXPECT_TRUE(eventually([&] { return counter->count() >= 10; }));
    } else {
        ADD_FAILURE() << "the answerer got no video track";
    }
    feeder.stop();
    {
        // The feeder has stopped, but frames already under way may still reach the renderer, so
        // the fields are read under its lock.
        std::scoped_lock hold(counter->mutex);
        EXPECT_EQ(counter->width, 1280);
        EXPECT_EQ(counter->height, 720);
    }
    // Counted on the engine's side, which shows that the decoded frames came in through the engine
    // and not by another way.
    EXPECT_GE(engine->videoSource()->submittedFrames(), 10);
}

// A host and a controller engine on real webrtcbin, whose descriptions and candidates the test passes.
class EnginePair {
public:
    using Event = WebRTCPeerEngineEvent;
    using Bytes = std::vector<std::uint8_t>;

    // Side 0 is the host and side 1 the controller, here and in every array below; only the host
    // gets an outgoing video preset.
    EnginePair() {
        NativeWebRTCEngine::Environment environment;
        environment.makeFactory = testing::loopbackPeerConnectionFactory;
        environment.log = [](std::string_view) {};
        environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
        for (int side = 0; side < 2; ++side) {
            NativeWebRTCEngine::Settings settings;
            if (side == 0) settings.outgoingVideoPreset = protocol::RemoteVideoQualityPreset::automatic;
            engines[side] = std::make_shared<NativeWebRTCEngine>(
                pool.get_executor(), settings,
                WebRTCIceDiagnosticJournal(testing::processHome() / "engine-pair" / ("ice-" + std::to_string(side)) /
                                           "ice.jsonl"),
                nullptr, nullptr, environment);
            // Captures the bare `this`, so the pair must outlive every event. The destructor sees
            // to that by joining the pool before any member goes.
            NativeWebRTCEngine::EventHandler handler = [this, side](Event event) { onEvent(side, std::move(event)); };
            // Set before configure(), so that no event configuring may cause is lost.
            EXPECT_TRUE(run(engines[side]->setEventHandler(std::move(handler))));
            EXPECT_TRUE(run(engines[side]->configure({}, generation)));
        }
    }
    ~EnginePair() {
        {
            // From here on pass() starts no new candidate task, so the engines are not given more
            // work while they close.
            std::scoped_lock lock(mutex);
            forwarding = false;
            closing = true;
        }
        // Runs without the lock: an event reported during the close takes the mutex in onEvent(),
        // and holding it here while waiting for the pool would block both for good.
        for (auto& engine : engines) run(engine->close());
        {
            std::scoped_lock lock(mutex);
            for (auto& engine : engines) engine.reset();
        }
        // The engines' loops end at their next wake-up once the engines are gone; everything the
        // elements still post runs before the pool goes.
        pool.join();
    }

    // Blocks the test thread until the operation on the pool ends, so it must not be called from
    // the pool itself. An exception is reported as a test failure; a timeout only returns false,
    // and the operation is not cancelled. `result` is written only on success.
    template <class T>
    bool run(core::asio::awaitable<T> op, std::optional<T>* result = nullptr) {
        auto future = boost::asio::co_spawn(pool, std::move(op), boost::asio::use_future);
        if (future.wait_for(lumorra::testing::kHangBound) != std::future_status::ready) return false;
        try {
            if (result) *result = future.get();
            else future.get();
            return true;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            return false;
        }
    }
    // Needed beside the template because a void operation has no value to store; for such an
    // operation the compiler prefers this overload.
    bool run(core::asio::awaitable<void> op) {
        auto future = boost::asio::co_spawn(pool, std::move(op), boost::asio::use_future);
        if (future.wait_for(lumorra::testing::kHangBound) != std::future_status::ready) return false;
        try {
            future.get();
            return true;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            return false;
        }
    }

    // Offer from the host, answer from the controller; the candidates of both wait until both are applied.
    std::optional<std::string> negotiate() {
        // An engine may report candidates as soon as it has made its description, before the other
        // side has applied it. A candidate cannot be used without the matching remote description,
        // so they are kept back until both sides are set.
        hold();
        std::optional<protocol::RemoteSessionDescription> offer;
        std::optional<protocol::RemoteSessionDescription> answer;
        if (!run(engines[0]->makeDescription(protocol::RemoteSDPType::offer()), &offer) || !offer) return std::nullopt;
        if (!run(engines[1]->setRemoteDescription(*offer))) return std::nullopt;
        if (!run(engines[1]->makeDescription(protocol::RemoteSDPType::answer()), &answer) || !answer) return std::nullopt;
        if (!run(engines[0]->setRemoteDescription(*answer))) return std::nullopt;
        release();
        // The caller keeps this text to compare its ICE credentials with those of the offer made
        // after a restart.
        return offer->sdp;
    }

    bool send(int side, const std::string& text) {
        return run(engines[side]->send(Bytes(text.begin(), text.end()), "control"));
    }
    // What arrived on "control" at `side`, in order.
    std::vector<std::string> received(int side) {
        // Returns a copy, so the caller can go through it while pool threads add more; events()
        // does the same.
        std::scoped_lock lock(mutex);
        return messages[side];
    }
    std::vector<Event> events(int side) {
        std::scoped_lock lock(mutex);
        return seen[side];
    }
    bool waitFor(int side, std::size_t count) {
        // Counts all messages since the start, not new ones: after "before" has arrived, waiting
        // for one more means passing 2.
        return lumorra::testing::eventually([&] { return received(side).size() >= count; });
    }
    // The delegate reports the connection once "control" and "motion" are open.
    bool waitForConnected(int side) {
        // Searches the whole history, so it returns at once when the side has ever been connected.
        // It cannot show that a connection came back after a restart.
        return lumorra::testing::eventually([&] {
            for (const auto& event : events(side))
                if (std::holds_alternative<Event::Connected>(event.value)) return true;
            return false;
        });
    }

    // Being first, it would be destroyed last, after the mutex and the lists its handlers use.
    // That is why the destructor joins it explicitly.
    boost::asio::thread_pool pool{2};
    const protocol::RemoteConnectionGeneration generation{"generation-engine-pair"};
    std::shared_ptr<NativeWebRTCEngine> engines[2];

private:
    // Runs on pool threads, possibly for both sides at once. What to do with a candidate is
    // decided under the lock, but it is passed on after the lock is released, since pass() takes
    // the same mutex and std::mutex cannot be locked twice by one thread.
    void onEvent(int side, Event event) {
        std::optional<protocol::RemoteICECandidate> forward;
        {
            std::scoped_lock lock(mutex);
            if (const auto* input = std::get_if<Event::ReceivedInput>(&event.value); input && input->channel == "control")
                messages[side].emplace_back(input->data.begin(), input->data.end());
            if (const auto* candidate = std::get_if<Event::LocalCandidate>(&event.value)) {
                if (forwarding)
                    forward = candidate->candidate;
                else
                    held[side].push_back(candidate->candidate);
            }
            // Has to come last: `input` and `candidate` point into the event, which is empty after
            // the move.
            seen[side].push_back(std::move(event));
        }
        // `1 - side` is the other engine: a candidate of side 0 goes to 1, one of side 1 goes to
        // 0.
        if (forward) pass(1 - side, *forward);
    }
    // The task holds the engine: a candidate may still be on its way when the test ends.
    static core::asio::awaitable<void> add(std::shared_ptr<NativeWebRTCEngine> engine,
                                           protocol::RemoteICECandidate candidate) {
        co_await engine->addRemoteCandidate(std::move(candidate));
    }
    void pass(int to, protocol::RemoteICECandidate candidate) {
        std::shared_ptr<NativeWebRTCEngine> engine;
        {
            std::scoped_lock lock(mutex);
            // The check and the copy of the pointer happen under one lock, so the destructor
            // cannot drop the engine between them.
            if (closing) return;
            engine = engines[to];
        }
        // Nobody waits for this task, and an exception from it is dropped, so a refused candidate
        // does not fail the test by itself.
        boost::asio::co_spawn(pool, add(std::move(engine), std::move(candidate)), boost::asio::detached);
    }

public:
    // Candidates wait from now on until release().
    void hold() {
        std::scoped_lock lock(mutex);
        forwarding = false;
    }
    void release() {
        std::vector<protocol::RemoteICECandidate> out[2];
        {
            std::scoped_lock lock(mutex);
            forwarding = true;
            // The lists are taken out under the lock and passed on after it, because pass() locks
            // again. A candidate reported in between goes straight through and may overtake the
            // held ones.
            for (int side = 0; side < 2; ++side) out[side].swap(held[side]);
        }
        for (int side = 0; side < 2; ++side)
            for (auto& candidate : out[side]) pass(1 - side, std::move(candidate));
    }

private:
    // Guards the fields below, and `engines` wherever pool threads may read it.
    std::mutex mutex;
    bool forwarding = false;
    bool closing = false;
    std::vector<protocol::RemoteICECandidate> held[2];
    std::vector<std::string> messages[2];
    std::vector<Event> seen[2];
};

TEST(NativeWebRTCEngineLoopback, AHostRestartsIceOverWebrtcbinAndControlCarriesOnInOrder) {
    EnginePair engines;
    // "control" is opened with {true, nullopt} and "motion" with {false, 0}. Both are needed, as
    // an engine reports itself connected only once the two are open, and they are opened before
    // the offer is made.
    for (const char* label : {"control", "motion"}) {
        ASSERT_TRUE(engines.run(engines.engines[0]->openDataChannel({label, std::string_view(label) == "control",
                                                                     std::string_view(label) == "control"
                                                                         ? std::nullopt
                                                                         : std::optional<std::int64_t>(0)})));
    }
    const auto first = engines.negotiate();
    ASSERT_TRUE(first);
    ASSERT_TRUE(engines.waitForConnected(0));
    ASSERT_TRUE(engines.waitForConnected(1));
    // Proves that the first connection carries messages, so that a later gap can only come from
    // the restart.
    ASSERT_TRUE(engines.send(0, "before"));
    ASSERT_TRUE(engines.waitFor(1, 1));

    // The restart brings new candidates that belong to the new descriptions; they must not reach a
    // side that still has the old ones.
    engines.hold();
    // Does not make the new offer by itself; the test asks for it next and carries it across.
    ASSERT_TRUE(engines.run(engines.engines[0]->restartIce()));
    // Sent while the new offer is made and answered: held until the fresh channel opens.
    std::optional<protocol::RemoteSessionDescription> offer;
    ASSERT_TRUE(engines.run(engines.engines[0]->makeDescription(protocol::RemoteSDPType::offer()), &offer));
    ASSERT_TRUE(offer);
    ASSERT_TRUE(engines.send(0, "during-0"));
    ASSERT_TRUE(engines.run(engines.engines[1]->setRemoteDescription(*offer)));
    std::optional<protocol::RemoteSessionDescription> answer;
    ASSERT_TRUE(engines.run(engines.engines[1]->makeDescription(protocol::RemoteSDPType::answer()), &answer));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(engines.send(0, "during-1"));
    // Sent before the host has applied the answer, so the controller's direction is tested across
    // the restart as well.
    ASSERT_TRUE(engines.send(1, "reply"));
    ASSERT_TRUE(engines.run(engines.engines[0]->setRemoteDescription(*answer)));
    engines.release();
    // An ICE restart is recognised by a new ufrag and a new password. Had either stayed the same,
    // the offer would not be a proper restart.
    EXPECT_NE(testing::sdpLine(offer->sdp, "a=ice-ufrag:"), testing::sdpLine(*first, "a=ice-ufrag:"));
    EXPECT_NE(testing::sdpLine(offer->sdp, "a=ice-pwd:"), testing::sdpLine(*first, "a=ice-pwd:"));

    // The reply shows that the restarted connection carries messages, so "after" is sent only once
    // the exchange is over.
    ASSERT_TRUE(engines.waitFor(0, 1));
    ASSERT_TRUE(engines.send(0, "after"));
    // Four in all: "before" from the first connection, the two sent during the restart, and
    // "after". The comparison below also rules out lost, doubled and reordered ones.
    ASSERT_TRUE(engines.waitFor(1, 4));
    EXPECT_EQ(engines.received(1), (std::vector<std::string>{"before", "during-0", "during-1", "after"}));
    EXPECT_EQ(engines.received(0), std::vector<std::string>{"reply"});
    // Neither side saw a channel close or its connection fail ("webrtc_control_channel_closed" among them).
    for (int side = 0; side < 2; ++side) {
        // Goes through the whole history, so a channel that was reported closed and then opened
        // again would still be caught.
        for (const auto& event : engines.events(side)) {
            if (const auto* state = std::get_if<WebRTCPeerEngineEvent::DataChannelState>(&event.value)) {
                EXPECT_TRUE(state->isOpen) << side << " " << state->label;
            }
            if (const auto* failure = std::get_if<WebRTCPeerEngineEvent::PeerFailure>(&event.value)) {
                ADD_FAILURE() << side << " " << failure->code;
            }
            EXPECT_FALSE(std::holds_alternative<WebRTCPeerEngineEvent::Disconnected>(event.value)) << side;
        }
    }
}

// Compares whole lines, so a line that merely contains the text does not count.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A whole session on loopback: a host peer over one engine sends screen video and system audio to a
// controller peer over another, their signalling carried by the test.
TEST(NativeWebRTCEngineTwoPeers, TheControllerDecodesTheHostsScreenAndHearsItsAudioWithEveryChannelOpen) {
    using protocol::RemoteTransportEvent;
    testing::WebRTCPeerPair pair({.home = testing::processHome() / "two-peers"});
    ASSERT_TRUE(pair.connect()) << pair.lastError();

    const auto& store = pair.controllerFrameStore();
    EXPECT_TRUE(pair.waitFor([&] { return store->acceptedTotal() >= 10; }));
    EXPECT_TRUE(pair.waitFor([&] { return pair.controllerEventCount(RemoteTransportEvent::Kind::decodedFrame()) > 0; }));
    const std::vector<std::string> channels = {"control", "motion", "agent-context", "wallpaper-v1", "clipboard", "file"};
    const auto generation = pair.generation().rawValue.substr(0, 12);  // as the trace shortens it
    // The log is fetched again at each poll and the labels are looked up one by one, so the
    // channels may open in any order.
    EXPECT_TRUE(pair.waitFor([&] {
        const auto log = pair.controllerLog();
        return std::all_of(channels.begin(), channels.end(), [&](const std::string& label) {
            return hasLine(log, "webrtc dataChannel." + label + "=open generation=" + generation);
        });
    })) << "the controller did not see every channel open";
    for (const char* line : {"didAdd receiver track=audio", "didAdd receiver track=video"})
        EXPECT_TRUE(pair.waitFor([&] { return hasLine(pair.controllerLog(), line); })) << line;
    pair.close();

    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(pair.signalErrors().empty()) << pair.signalErrors().front();
    // One notice per size: never two in a row of the same size.
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
    for (const auto& event : pair.controllerEvents())
        if (event.kind() == RemoteTransportEvent::Kind::decodedFrame() && event.frame())
            sizes.emplace_back(event.frame()->width, event.frame()->height);
    ASSERT_FALSE(sizes.empty());
    // adjacent_find looks for equal neighbours: 1280x720, 640x360, 1280x720 passes, while 1280x720
    // twice in a row does not.
    EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end());
    // Media flows one way only, so the host must never report a decoded frame.
    EXPECT_EQ(pair.hostEventCount(RemoteTransportEvent::Kind::decodedFrame()), 0u);
    for (const auto& engine : {pair.hostEngine(), pair.controllerEngine()}) {
        const auto& directory = engine->pathTraceDirectory();
        // The trace directory lies exactly two levels below the pair's home, which keeps the files
        // of this run inside it.
        EXPECT_EQ(directory.parent_path().parent_path(), pair.home());
        // The mask keeps the nine access bits and leaves out special ones such as set-group-ID,
        // which the file system may add. What remains must be access for the owner alone.
        EXPECT_EQ(std::filesystem::status(directory).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << directory;
    }
}

}  // namespace
}  // namespace lumorra::webrtc
