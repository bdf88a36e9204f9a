// The relay's queue on its own: order, one handling at a time, what coalesces and the cap.
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"

#include "LumorraCore/async/Runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using protocol::RemoteInputEvent;
using protocol::RemoteTransportEvent;
using Kind = RemoteTransportEvent::Kind;

// Fixture events share this one generation in both layers, as an object on the transport event and
// as rawValue on the input inside it. Two events therefore differ only in what a test changes on
// purpose.
const protocol::RemoteConnectionGeneration kGeneration("session-1");

RemoteTransportEvent inputOf(RemoteInputEvent input, const protocol::RemoteConnectionGeneration& generation = kGeneration) {
    return RemoteTransportEvent(generation, Kind::input(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::move(input));
}

// The generation and epoch are fixed so that two of these moves can coalesce. A test that wants
// them kept apart changes one field of the result.
RemoteInputEvent move(std::uint64_t sequence, double dx, double dy, std::optional<double> totalX = std::nullopt,
                      std::optional<double> totalY = std::nullopt) {
    auto event = RemoteInputEvent::pointerMove(sequence, dx, dy, totalX, totalY);
    event.generation = kGeneration.rawValue;
    event.inputEpoch = 1;
    return event;
}

RemoteInputEvent absolute(std::uint64_t sequence, double x, double y) {
    auto event = RemoteInputEvent::pointerAbsolute(sequence, x, y);
    event.generation = kGeneration.rawValue;
    event.inputEpoch = 1;
    return event;
}

RemoteInputEvent key(std::uint64_t sequence, bool down) {
    auto event = RemoteInputEvent::keyboard(sequence, 12, {}, down);
    event.generation = kGeneration.rawValue;
    event.inputEpoch = 1;
    return event;
}

// A name per event as the handler saw it: the input's sequence, or the kind.
std::string nameOf(const RemoteTransportEvent& event) {
    if (event.input()) return std::to_string(event.input()->sequence);
    return event.kind().rawValue;
}

class MacTransportEventRelayTest : public ::testing::Test {
protected:
    // poll() runs what is ready without blocking, on the test thread, and leaves the context
    // stopped once it is out of work. Without restart() first, a second run() in the same test
    // would handle nothing.
    void run() {
        runtime.workerContext().restart();
        runtime.workerContext().poll();
    }

    core::Runtime runtime{0, 0};
    // Declared after the runtime, so it is destroyed before the runtime whose workers its strand
    // runs on.
    std::shared_ptr<MacTransportEventRelay> relay =
        std::make_shared<MacTransportEventRelay>(asio::make_strand(runtime.workers()));
    std::vector<std::string> seen;
};

TEST_F(MacTransportEventRelayTest, EventsAreHandledInOrderEachToItsEndBeforeTheNext) {
    // Each handling yields several times, as a session's awaits do; nothing else may start meanwhile.
    relay->setHandler([this](RemoteTransportEvent event) -> asio::awaitable<void> {
        const std::string name = nameOf(event);
        seen.push_back("begin " + name);
        // Each post suspends the handling and gives the executor a chance to run something else. A
        // relay that started the next event early would put "begin metrics" ahead of "end 1" in
        // the list.
        for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        seen.push_back("end " + name);
    });
    relay->deliver(inputOf(key(1, true)));
    relay->deliver(RemoteTransportEvent(kGeneration, Kind::metrics()));
    relay->deliver(inputOf(key(2, false)));
    run();
    EXPECT_EQ(seen, (std::vector<std::string>{"begin 1", "end 1", "begin metrics", "end metrics", "begin 2", "end 2"}));

    // A second burst after the queue ran dry starts a new drain.
    seen.clear();
    relay->deliver(inputOf(key(3, true)));
    run();
    EXPECT_EQ(seen, (std::vector<std::string>{"begin 3", "end 3"}));
    // The count runs over both bursts, three events in the first and one in the second.
    EXPECT_EQ(relay->statistics().delivered, 4u);
}

TEST_F(MacTransportEventRelayTest, AFailingHandlingLeavesTheNextEventsToBeHandled) {
    relay->setHandler([this](RemoteTransportEvent event) -> asio::awaitable<void> {
        seen.push_back(nameOf(event));
        // The name is recorded before the throw, so the size is 1 for the first event alone. The
        // second event finds a size of 2 and returns normally.
        if (seen.size() == 1) throw std::runtime_error("first fails");
        co_return;
    });
    relay->deliver(inputOf(key(1, true)));
    relay->deliver(inputOf(key(2, false)));
    run();
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

TEST_F(MacTransportEventRelayTest, OnlyAMotionOfTheSameKindCoalescesWithTheOneWaitingLast) {
    using Input = std::vector<RemoteInputEvent>;
    struct Case {
        const char* name;
        Input delivered;
        std::vector<std::string> handled;  // sequences, in order
    };
    // Same generation and kind as the move before it, so the epoch is the one thing that can keep
    // the two apart.
    auto otherEpoch = move(2, 1, 1);
    otherEpoch.inputEpoch = 2;
    // Where motions merge, the survivor carries the highest sequence, not the one that arrived
    // last. In the final case 4 arrives behind 5, and the single event handled is still 5.
    const std::vector<Case> cases = {
        {"moves", {move(1, 1, 1), move(2, 2, 2), move(3, 3, 3)}, {"3"}},
        {"absolutes", {absolute(1, 5, 5), absolute(2, 6, 6)}, {"2"}},
        {"a move and an absolute stay apart", {move(1, 1, 1), absolute(2, 6, 6)}, {"1", "2"}},
        {"a key between two moves", {move(1, 1, 1), key(2, true), move(3, 1, 1)}, {"1", "2", "3"}},
        {"another epoch", {move(1, 1, 1), otherEpoch}, {"1", "2"}},
        {"wheel steps never", {RemoteInputEvent::scroll(1, 0, 3), RemoteInputEvent::scroll(2, 0, 3)}, {"1", "2"}},
        {"an older motion behind a newer one", {move(5, 1, 1), move(4, 1, 1)}, {"5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A relay for each case starts with an empty queue and zeroed statistics, so the counts
        // below belong to that case alone.
        auto own = std::make_shared<MacTransportEventRelay>(asio::make_strand(runtime.workers()));
        std::vector<std::string> handled;
        own->setHandler([&handled](RemoteTransportEvent event) -> asio::awaitable<void> {
            handled.push_back(nameOf(event));
            co_return;
        });
        for (const auto& input : c.delivered) own->deliver(inputOf(input));
        // Read before run(), so it shows that merging happens while events are being delivered and
        // not when they are taken out for handling.
        EXPECT_EQ(own->waiting(), c.handled.size());
        run();
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(own->statistics().coalesced, c.delivered.size() - c.handled.size());
    }
}

TEST_F(MacTransportEventRelayTest, CoalescedMovesKeepTheWholeDistanceAndTheLatestTotals) {
    std::vector<RemoteInputEvent> handled;
    relay->setHandler([&handled](RemoteTransportEvent event) -> asio::awaitable<void> {
        handled.push_back(*event.input());
        co_return;
    });
    relay->deliver(inputOf(move(1, 1.5, -1, 10, 20)));
    relay->deliver(inputOf(move(2, 2, 4, 12, 24)));
    relay->deliver(inputOf(move(3, 0.5, 1)));  // no totals of its own
    run();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].sequence, 3u);
    // The deltas add up over all three moves: 1.5 + 2 + 0.5 is 4 across, and -1 + 4 + 1 is 4 down.
    EXPECT_DOUBLE_EQ(*handled[0].deltaX, 4.0);
    EXPECT_DOUBLE_EQ(*handled[0].deltaY, 4.0);
    EXPECT_FALSE(handled[0].motionX);  // the later event's totals, here none
}

TEST_F(MacTransportEventRelayTest, OnePastTheCapDropsWhatWaitsAndEndsTheFlowWithTheBacklogCode) {
    std::vector<RemoteTransportEvent> handled;
    relay->setHandler([&handled](RemoteTransportEvent event) -> asio::awaitable<void> {
        handled.push_back(std::move(event));
        co_return;
    });
    const std::size_t cap = MacTransportEventRelay::maximumWaitingEvents;
    std::uint64_t sequence = 0;
    // Keys do not coalesce, so alternating down and up fills the queue with exactly cap events.
    for (std::size_t i = 0; i < cap; ++i) relay->deliver(inputOf(key(++sequence, i % 2 == 0)));
    // Motion on top of a full queue coalesces and is not refused.
    relay->deliver(inputOf(move(++sequence, 1, 1)));
    // The first move took one place beyond the cap, and this one merges into it. That is why cap +
    // 1 events wait and the coalesced count is 1.
    relay->deliver(inputOf(move(++sequence, 1, 1)));
    EXPECT_EQ(relay->waiting(), cap + 1);
    EXPECT_EQ(relay->statistics().refused, 0u);

    // This key cannot merge with anything, so it goes past the limit. The cap + 1 waiting events
    // are dropped and a single error event takes their place.
    relay->deliver(inputOf(key(++sequence, true)));
    EXPECT_EQ(relay->waiting(), 1u);
    for (int i = 0; i < 100; ++i) relay->deliver(inputOf(key(++sequence, true)));
    EXPECT_EQ(relay->waiting(), 1u);
    const auto statistics = relay->statistics();
    // Refused counts the dropped events as well as those turned away: cap + 1 that were waiting,
    // the key that went over, and the 100 keys after it.
    EXPECT_EQ(statistics.refused, cap + 2 + 100);
    EXPECT_EQ(statistics.coalesced, 1u);
    // The peak is kept from before the drop, although one event waits now.
    EXPECT_EQ(statistics.mostWaiting, cap + 1);

    run();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].kind(), Kind::error());
    EXPECT_EQ(handled[0].generation(), kGeneration);
    EXPECT_EQ(handled[0].errorCode(), std::string(MacTransportEventRelay::backlogExceededCode));
    // The flow stays ended: nothing further is queued.
    relay->deliver(RemoteTransportEvent(kGeneration, Kind::metrics()));
    run();
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(MacTransportEventRelayTest, WaitingPayloadsPastTheByteCapEndTheFlowLongBeforeTheCountCap) {
    std::vector<RemoteTransportEvent> handled;
    relay->setHandler([&handled](RemoteTransportEvent event) -> asio::awaitable<void> {
        handled.push_back(std::move(event));
        co_return;
    });
    const std::string text(1024 * 1024, 'x');  // far over what a typed text may hold, yet it waits
    std::size_t delivered = 0;
    // Ends at the first refusal. The assertion inside bounds the loop, so a relay that ignored
    // payload size would fail the test instead of taking in text without end.
    while (relay->statistics().refused == 0) {
        auto typed = RemoteInputEvent::keyboardText(++delivered, text);
        relay->deliver(inputOf(std::move(typed)));
        ASSERT_LE(delivered, MacTransportEventRelay::maximumWaitingBytes / text.size() + 1);
    }
    // The division gives how many whole events fit, and the added one is the event that is
    // refused. With a cap of 10 and a footprint of 3, three would wait and the fourth would end
    // the flow.
    EXPECT_EQ(delivered, MacTransportEventRelay::maximumWaitingBytes / MacTransportEventRelay::footprint(
                                                                           inputOf(RemoteInputEvent::keyboardText(1, text))) +
                             1);
    run();
    // The large texts that waited are gone too, so the error is the one event the handler sees.
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].errorCode(), std::string(MacTransportEventRelay::backlogExceededCode));
}

}  // namespace
}  // namespace lumorra::host
