/*
 * Races the inputs that make a connection ready, to check that the delegate announces it once
 * whatever their order. ScriptedChannel stands in for a data channel whose state the test sets.
 * Every round builds a new relay and delegate, releases five threads together from a latch, joins
 * them and emits a marker event. Because the relay delivers in emit order, the marker's arrival
 * means the round's events are all recorded and can be counted.
 */
#include "engine/NativePeerDelegate.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using rtc::RtcDataChannelState;

// A channel whose state the test sets and whose notices the test raises, from any thread.
class ScriptedChannel final : public rtc::RtcDataChannel {
public:
    explicit ScriptedChannel(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    bool ordered() const override { return true; }
    int maxRetransmits() const override { return -1; }
    RtcDataChannelState readyState() const override { return state_.load(); }
    std::uint64_t bufferedAmount() const override { return buffered_.load(); }
    std::uint64_t bufferedAmountLowThreshold() const override { return 0; }
    void setBufferedAmountLowThreshold(std::uint64_t) override {}
    void setObserver(std::weak_ptr<rtc::RtcDataChannelObserver> observer) override {
        std::scoped_lock lock(mutex_);
        observer_ = std::move(observer);
    }
    bool sendData(std::span<const std::uint8_t> data) override {
        // Counts bytes and never drains them. The sender thread makes 25 sends of 64 bytes per
        // channel, so a channel holds at most 1,600 bytes in a round.
        buffered_ += data.size();
        return true;
    }
    bool sendText(const std::string&) override { return false; }
    // Goes through open() with the closed state, so the observer hears of a close just as it hears
    // of an opening.
    void close() override { open(RtcDataChannelState::closed); }

    void open(RtcDataChannelState state = RtcDataChannelState::open) {
        // Stored before the notice, so an observer that reads readyState() inside its callback
        // sees the new state.
        state_ = state;
        std::shared_ptr<rtc::RtcDataChannelObserver> observer;
        {
            std::scoped_lock lock(mutex_);
            // Takes a strong reference under the lock and calls the observer after releasing it.
            // The observer then stays alive during the call and may call setObserver() without
            // deadlock on this non-recursive mutex.
            observer = observer_.lock();
        }
        if (observer) observer->onStateChange(state);
    }

private:
    const std::string label_;
    std::atomic<RtcDataChannelState> state_{RtcDataChannelState::connecting};
    std::atomic<std::uint64_t> buffered_{0};
    std::mutex mutex_;
    // Weak, so the channel does not keep its observer alive.
    std::weak_ptr<rtc::RtcDataChannelObserver> observer_;
};

// Written by the handler on the worker pool and polled by the test thread; shared ownership keeps
// it alive for late deliveries.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;
    std::size_t count(const std::string& event) {
        std::scoped_lock lock(mutex);
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }
};

// The four facts readiness needs arrive at once on four threads, while sends run beside them: in
// every interleaving exactly one connected is announced, and it carries the selected path.
TEST(NativePeerDelegateStress, ConcurrentReadinessIsAnnouncedExactlyOnce) {
    core::Runtime runtime(2, 1);
    // One round exercises one interleaving, so the race is repeated with new objects.
    for (int round = 0; round < 200; ++round) {
        auto seen = std::make_shared<Seen>();
        auto relay = std::make_shared<NativeEventRelay>(runtime.workers());
        relay->setHandler([seen](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
            // Events that the test does not look for still take a place in the list, under this
            // name.
            std::string text = "other";
            if (const auto* connected = std::get_if<WebRTCPeerEngineEvent::Connected>(&event.value))
                text = "connected " + (connected->path ? connected->path->rawValue : std::string("-"));
            else if (std::holds_alternative<WebRTCPeerEngineEvent::Reconnected>(event.value))
                text = "reconnected";
            else if (const auto* failure = std::get_if<WebRTCPeerEngineEvent::PeerFailure>(&event.value))
                text = failure->code;
            std::scoped_lock lock(seen->mutex);
            seen->events.push_back(std::move(text));
            co_return;
        });
        NativePeerDelegate::Configuration configuration;
        configuration.relay = relay;
        configuration.generation = protocol::RemoteConnectionGeneration("stress");
        configuration.pool = runtime.workers();
        configuration.trace = [](std::string_view) {};
        auto delegate = NativePeerDelegate::create(std::move(configuration));
        auto control = std::make_shared<ScriptedChannel>("control");
        auto motion = std::make_shared<ScriptedChannel>("motion");
        delegate->registerChannel(control);
        delegate->registerChannel(motion);

        // Five arrivals, one for each step below, so no thread runs its step until all have
        // started.
        std::latch start(5);
        const std::vector<std::function<void()>> steps = {
            [&] { control->open(); },
            [&] { motion->open(); },
            [&] { delegate->onSelectedCandidatePair({{"10.0.0.1", 5000, "host", "udp"}, {"10.0.0.2", 5002, "host", "udp"}}); },
            [&] { delegate->onConnectionState(rtc::RtcPeerConnectionState::connected); },
            [&] {
                const std::vector<std::uint8_t> message(64, 1);
                // Alternates control on even and motion on odd numbers. The results are ignored,
                // since a send may come before its channel is open.
                for (int i = 0; i < 50; ++i) delegate->send(message, i % 2 ? "motion" : "control");
            },
        };
        std::vector<std::thread> threads;
        for (const auto& step : steps)
            threads.emplace_back([&start, &step] {
                start.arrive_and_wait();
                step();
            });
        for (auto& thread : threads) thread.join();
        // A marker after every emit: once it arrives, so has everything before it.
        relay->emit({WebRTCPeerEngineEvent::PeerFailure{delegate->generation(), "marker"}});
        ASSERT_TRUE(lumorra::testing::eventually([&] { return seen->count("marker") == 1; }));
        // The path is part of the text, so an announcement made before the pair was known would
        // read "connected -" and fail this count.
        ASSERT_EQ(seen->count("connected lan"), 1u) << "round " << round;
        ASSERT_EQ(seen->count("reconnected"), 0u) << "round " << round;
        delegate->closeAll();
    }
}

}  // namespace
}  // namespace lumorra::webrtc
