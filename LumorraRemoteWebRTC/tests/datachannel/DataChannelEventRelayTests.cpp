#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using Strings = std::vector<std::string>;
using Event = DataChannelEngineEvent;

Event message(std::string label, std::size_t bytes = 1) {
    return {Event::Message{std::move(label), std::vector<std::uint8_t>(bytes, 'm')}};
}

Event opened(std::string label) { return {Event::ChannelOpened{std::move(label)}}; }

// "<label>" for messages and opened channels, "failed" and so on for states.
std::string textOf(const Event& event) {
    if (const auto* m = std::get_if<Event::Message>(&event.value)) return m->label;
    if (const auto* o = std::get_if<Event::ChannelOpened>(&event.value)) return "opened " + o->label;
    if (const auto* s = std::get_if<Event::State>(&event.value)) return std::string(toWireText(s->state));
    return "other";
}

class DataChannelEventRelayTest : public ::testing::Test {
protected:
    DataChannelEventRelayTest() { clock.attach(context); }

    void make(std::optional<std::size_t> events, std::optional<std::uint64_t> bytes) {
        relay.emplace(context.get_executor(), events, bytes);
    }

    // Logs "<name>:<event>"; the call for an event named `blockOn` waits until `release` is settled.
    DataChannelEventRelay::Handler logging(std::string name, std::string blockOn = {}) {
        return [this, name, blockOn](Event event) -> asio::awaitable<void> {
            const std::string text = textOf(event);
            log.push_back(name + ":" + text);
            if (!blockOn.empty() && text == blockOn) co_await release.get();
            log.push_back(name + ":done " + text);
        };
    }

    // Only the handlers' entries, without the "done" marks.
    Strings taken() const {
        Strings out;
        for (const auto& entry : log) {
            if (entry.find(":done ") == std::string::npos) out.push_back(entry);
        }
        return out;
    }

    asio::io_context context;
    lumorra::testing::ManualClock clock;
    core::Promise<std::monostate> release;
    Strings log;
    std::optional<DataChannelEventRelay> relay;
};

TEST_F(DataChannelEventRelayTest, AFullEventBoundRefusesTheNewestAndFailsOnceWhileTheWaitingDrain) {
    make(2, std::nullopt);
    relay->setHandler(logging("h", "m1"));
    relay->emit(message("m1"));
    clock.runUntilIdle();
    EXPECT_EQ(log, (Strings{"h:m1"}));  // taken, and its call is blocked

    relay->emit(message("m2"));
    relay->emit(message("m3"));
    relay->emit(message("m4"));  // a third waiting event: the relay fails
    relay->emit(message("m5"));  // ended: refused without another failure
    clock.runUntilIdle();
    // The failure notice runs on its own task while the first call still waits.
    EXPECT_EQ(log, (Strings{"h:m1", "h:failed", "h:done failed"}));

    release.setValue(std::monostate{});
    clock.runUntilIdle();
    EXPECT_EQ(taken(), (Strings{"h:m1", "h:failed", "h:m2", "h:m3"}));
    relay->emit(message("m6"));
    clock.runUntilIdle();
    EXPECT_EQ(taken().size(), 4u);
}

TEST_F(DataChannelEventRelayTest, TheByteBoundCountsWaitingMessageBytesOnly) {
    make(std::nullopt, 10);
    relay->setHandler(logging("h"));
    relay->emit(message("eleven", 11));  // alone beyond the bound
    relay->emit(message("late", 1));
    clock.runUntilIdle();
    EXPECT_EQ(taken(), (Strings{"h:failed"}));

    make(std::nullopt, 10);
    log.clear();
    relay->setHandler(logging("h", "first"));
    relay->emit(message("first", 10));
    clock.runUntilIdle();  // taken: its bytes are given back before the handler runs
    relay->emit(message("second", 10));
    relay->emit(opened("free"));  // costs nothing
    clock.runUntilIdle();
    EXPECT_EQ(taken(), (Strings{"h:first"}));
    relay->emit(message("third", 1));  // 10 + 1 waiting: fails
    clock.runUntilIdle();
    release.setValue(std::monostate{});
    clock.runUntilIdle();
    EXPECT_EQ(taken(), (Strings{"h:first", "h:failed", "h:second", "h:opened free"}));
}

TEST_F(DataChannelEventRelayTest, EventsWithoutAHandlerAreDroppedAndTheHandlerIsReadWhenAnEventIsTaken) {
    make(std::nullopt, std::nullopt);
    relay->emit(message("early"));
    clock.runUntilIdle();
    relay->setHandler(logging("old", "a"));
    relay->emit(message("a"));
    clock.runUntilIdle();
    relay->emit(message("b"));  // waits behind "a"
    relay->setHandler(logging("new"));
    release.setValue(std::monostate{});
    clock.runUntilIdle();
    relay->emit(message("c"));
    clock.runUntilIdle();
    EXPECT_EQ(taken(), (Strings{"old:a", "new:b", "new:c"}));

    // A handler that replaces itself: the next event goes to its successor.
    relay->setHandler([this](Event event) -> asio::awaitable<void> {
        log.push_back("self:" + textOf(event));
        relay->setHandler(logging("next"));
        co_return;
    });
    relay->emit(message("d"));
    relay->emit(message("e"));
    clock.runUntilIdle();
    EXPECT_EQ(taken(), (Strings{"old:a", "new:b", "new:c", "self:d", "next:e"}));

    relay->setHandler(nullptr);
    relay->emit(message("unheard"));
    clock.runUntilIdle();
    EXPECT_EQ(taken().size(), 5u);
}

TEST_F(DataChannelEventRelayTest, EndingDrainsWhatWaitsAndReportsNothing) {
    make(1, 1);
    relay->setHandler(logging("h", "a"));
    relay->emit(message("a"));
    clock.runUntilIdle();
    relay->emit(message("b"));
    relay->end();
    relay->emit(message("after", 5));  // beyond both bounds, yet no failure once ended
    release.setValue(std::monostate{});
    clock.runUntilIdle();
    EXPECT_EQ(taken(), (Strings{"h:a", "h:b"}));
}

TEST_F(DataChannelEventRelayTest, AFailingHandlerDoesNotStopDelivery) {
    make(std::nullopt, std::nullopt);
    relay->setHandler([this](Event event) -> asio::awaitable<void> {
        log.push_back(textOf(event));
        if (textOf(event) == "a") throw std::runtime_error("handler failed");
        co_return;
    });
    relay->emit(message("a"));
    relay->emit(message("b"));
    clock.runUntilIdle();
    EXPECT_EQ(log, (Strings{"a", "b"}));
}

TEST_F(DataChannelEventRelayTest, DestructionCancelsDeliveryAndDropsWhatWaits) {
    make(std::nullopt, std::nullopt);
    relay->setHandler(logging("h", "a"));
    relay->emit(message("a"));
    clock.runUntilIdle();
    relay->emit(message("b"));
    relay.reset();
    clock.runUntilIdle();
    // The blocked call was cancelled at its wait, and "b" never went out.
    EXPECT_EQ(log, (Strings{"h:a"}));
    release.setValue(std::monostate{});
    clock.runUntilIdle();
    EXPECT_EQ(log, (Strings{"h:a"}));
}

}  // namespace
}  // namespace lumorra::webrtc
