/*
 * Carries engine events from the callers of emit() to an asynchronous handler, in the order they
 * were queued. emit() charges a message's bytes to a budget and puts the event in a mailbox; the
 * deliver() task takes it out, refunds the bytes and awaits the handler before it takes the next.
 * Breaking a bound ends intake and spawns notifyFailure(). The tasks hold the shared State rather
 * than the relay, so they do not depend on the relay object's lifetime.
 */
#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Mailbox.h"

#include <mutex>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;

namespace {

// Only messages cost bytes; other events count as 0 and are held back by the event bound alone.
std::uint64_t byteSize(const DataChannelEngineEvent& event) noexcept {
    const auto* message = std::get_if<DataChannelEngineEvent::Message>(&event.value);
    return message ? message->data.size() : 0;
}

}  // namespace

struct DataChannelEventRelay::State {
    State(std::optional<std::size_t> maximumEvents, std::optional<std::uint64_t> maximumBytes)
        : maximumEvents(maximumEvents), maximumBytes(maximumBytes) {}

    // Returns a shared copy, so a handler replaced during its own call stays alive until that call
    // ends.
    std::shared_ptr<const Handler> handler() {
        std::scoped_lock lock(handlerLock);
        return current;
    }

    // The handler box.
    std::mutex handlerLock;
    std::shared_ptr<const Handler> current;

    // The pending budget; the event bound is checked under the same lock, so emits queue in lock order.
    std::mutex budgetLock;
    const std::optional<std::size_t> maximumEvents;
    const std::optional<std::uint64_t> maximumBytes;
    std::uint64_t bytes = 0;
    bool ended = false;

    core::Mailbox<DataChannelEngineEvent> stream;
};

DataChannelEventRelay::DataChannelEventRelay(asio::any_io_executor executor,
                                             std::optional<std::size_t> maximumPendingEvents,
                                             std::optional<std::uint64_t> maximumPendingBytes)
    : state_(std::make_shared<State>(maximumPendingEvents, maximumPendingBytes)), tasks_(std::move(executor)) {
    tasks_.spawn([state = state_] { return deliver(state); });
}

DataChannelEventRelay::~DataChannelEventRelay() {
    state_->stream.close();
    tasks_.cancel();
}

void DataChannelEventRelay::setHandler(Handler handler) {
    auto next = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::shared_ptr<const Handler> previous;
    {
        std::scoped_lock lock(state_->handlerLock);
        previous = std::exchange(state_->current, std::move(next));
    }
    // `previous` goes here, outside the lock, unless a running call still holds it.
}

void DataChannelEventRelay::emit(DataChannelEngineEvent event) noexcept {
    const std::uint64_t size = byteSize(event);
    {
        std::scoped_lock lock(state_->budgetLock);
        if (state_->ended) return;
        // Subtracting avoids an overflowing sum, and accepted events keep bytes at or below the
        // maximum. With a maximum of 1000 and 700 waiting, a message of 300 is taken and one of
        // 301 breaks the bound.
        const bool overBytes = state_->maximumBytes && size > *state_->maximumBytes - state_->bytes;
        const bool overEvents = state_->maximumEvents && state_->stream.size() >= *state_->maximumEvents;
        if (!overBytes && !overEvents) {
            state_->bytes += size;
            // Refused only once the stream finished, which `ended` already rules out.
            if (!state_->stream.send(std::move(event))) state_->bytes -= size;
            return;
        }
        // Set under the lock, so just one emit can reach the failure path below.
        state_->ended = true;
    }
    // A bound was broken: what waits still drains, and the handler hears of it once.
    state_->stream.close();
    tasks_.spawn([state = state_] { return notifyFailure(state); });
}

void DataChannelEventRelay::end() {
    {
        std::scoped_lock lock(state_->budgetLock);
        state_->ended = true;
    }
    state_->stream.close();
}

asio::awaitable<void> DataChannelEventRelay::deliver(std::shared_ptr<State> state) {
    for (;;) {
        std::optional<DataChannelEngineEvent> event;
        try {
            event.emplace(co_await state->stream.receive());
        } catch (...) {
            co_return;  // finished and drained, or cancelled
        }
        {
            std::scoped_lock lock(state->budgetLock);
            // The refund comes while the event still holds its data, since the size is lost once
            // it is moved to the handler. The budget thus covers waiting events, not the one being
            // handled.
            state->bytes -= byteSize(*event);
        }
        const std::shared_ptr<const Handler> handler = state->handler();
        // Without a handler the event is dropped, not kept for a later one.
        if (!handler) continue;
        try {
            co_await (*handler)(std::move(*event));
        } catch (...) {
            if (core::isCancellation(std::current_exception())) co_return;
            // A handler's failure is its own; the next event still goes out.
        }
    }
}

asio::awaitable<void> DataChannelEventRelay::notifyFailure(std::shared_ptr<State> state) {
    // Runs as its own task, so the failed state does not wait for the events still queued and can
    // reach the handler before them.
    const std::shared_ptr<const Handler> handler = state->handler();
    if (!handler) co_return;
    DataChannelEngineEvent failed{DataChannelEngineEvent::State{DataChannelPeerState::failed}};
    try {
        co_await (*handler)(std::move(failed));
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
    }
}

}  // namespace lumorra::webrtc
