#include "LumorraRemoteMac/session/MacTransportEventRelay.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;
using protocol::RemoteTransportEvent;

namespace {

bool isPointerMotion(const RemoteInputKind& kind) {
    return kind == RemoteInputKind::pointerMove() || kind == RemoteInputKind::pointerAbsolute();
}

std::optional<double> sum(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return b;
    return *a + *b;
}

RemoteTransportEvent inputEvent(const protocol::RemoteConnectionGeneration& generation, RemoteInputEvent input) {
    return RemoteTransportEvent(generation, RemoteTransportEvent::Kind::input(), std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::move(input));
}

RemoteTransportEvent backlogEvent(const protocol::RemoteConnectionGeneration& generation) {
    return RemoteTransportEvent(generation, RemoteTransportEvent::Kind::error(), std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::string(MacTransportEventRelay::backlogExceededCode));
}

}  // namespace

MacTransportEventRelay::MacTransportEventRelay(asio::any_io_executor executor) : executor_(std::move(executor)) {}

void MacTransportEventRelay::setHandler(Handler handler) {
    std::scoped_lock hold(lock_);
    handler_ = std::move(handler);
}

void MacTransportEventRelay::setFileSink(std::optional<FileSink> sink) {
    std::scoped_lock hold(lock_);
    fileSink_ = std::move(sink);
}

std::shared_ptr<protocol::RemoteFileTaskEngine> MacTransportEventRelay::fileEngine(
    const protocol::RemoteConnectionGeneration& generation) {
    std::scoped_lock hold(lock_);
    if (!fileSink_ || fileSink_->generation != generation) return nullptr;
    return fileSink_->engine;
}

MacTransportEventRelay::Statistics MacTransportEventRelay::statistics() const {
    std::scoped_lock hold(lock_);
    return statistics_;
}

std::size_t MacTransportEventRelay::waiting() const {
    std::scoped_lock hold(lock_);
    return queue_.size();
}

bool MacTransportEventRelay::routeFileFrame(RemoteTransportEvent& event) {
    static const auto fileFrame = RemoteTransportEvent::Kind::fileFrame();
    if (event.kind() != fileFrame) return false;
    auto engine = fileEngine(event.generation());
    if (engine && event.fileFrame()) engine->receive(*event.fileFrame());
    return true;
}

bool MacTransportEventRelay::coalesces(const RemoteTransportEvent& event) {
    return event.kind() == RemoteTransportEvent::Kind::input() && event.input() && isPointerMotion(event.input()->kind);
}

std::optional<RemoteTransportEvent> MacTransportEventRelay::coalesced(const RemoteTransportEvent& waiting,
                                                                      const RemoteTransportEvent& later) {
    if (!coalesces(waiting) || !coalesces(later) || waiting.generation() != later.generation()) return std::nullopt;
    const RemoteInputEvent& first = *waiting.input();
    const RemoteInputEvent& second = *later.input();
    // Another kind, connection or epoch is fenced on its own downstream; those are kept apart.
    if (first.kind != second.kind || first.generation != second.generation || first.inputEpoch != second.inputEpoch)
        return std::nullopt;
    // The motion fence would drop an older motion behind the waiting one anyway.
    if (second.sequence <= first.sequence) return waiting;
    RemoteInputEvent merged = second;
    if (merged.kind == RemoteInputKind::pointerMove()) {
        // The later totals (when it has them) already cover the distance; the deltas must as well.
        merged.deltaX = sum(first.deltaX, second.deltaX);
        merged.deltaY = sum(first.deltaY, second.deltaY);
    }
    return inputEvent(later.generation(), std::move(merged));
}

std::size_t MacTransportEventRelay::footprint(const RemoteTransportEvent& event) {
    std::size_t bytes = sizeof(RemoteTransportEvent) + event.generation().rawValue.size();
    if (const auto& input = event.input()) {
        if (input->text) bytes += input->text->size();
        if (input->displayId) bytes += input->displayId->size();
        if (input->generation) bytes += input->generation->size();
        for (const auto& key : input->pressedKeys) bytes += sizeof key + key.size();
        bytes += input->pressedButtons.size() * sizeof(protocol::RemotePointerButton);
    }
    if (event.description()) bytes += event.description()->sdp.size();
    if (event.candidate()) bytes += event.candidate()->candidate.size();
    if (event.clipboardData()) bytes += event.clipboardData()->size();
    if (event.wallpaperFrame()) bytes += event.wallpaperFrame()->size();
    return bytes;
}

bool MacTransportEventRelay::enqueueLocked(RemoteTransportEvent event) {
    if (backlogExceeded_) {
        ++statistics_.refused;
        return false;
    }
    if (!queue_.empty()) {
        if (auto merged = coalesced(queue_.back(), event)) {
            waitingBytes_ -= footprint(queue_.back());
            waitingBytes_ += footprint(*merged);
            queue_.back() = std::move(*merged);
            ++statistics_.coalesced;
            return false;
        }
    }
    const bool counted = !coalesces(event);
    const std::size_t bytes = footprint(event);
    if ((counted && waitingCounted_ + 1 > maximumWaitingEvents) || waitingBytes_ + bytes > maximumWaitingBytes) {
        // Growing further would hold host memory for input long past its use: the session ends.
        statistics_.refused += queue_.size() + 1;
        queue_.clear();
        backlogExceeded_ = true;
        queue_.push_back(backlogEvent(event.generation()));
        waitingCounted_ = 1;
        waitingBytes_ = footprint(queue_.back());
    } else {
        queue_.push_back(std::move(event));
        if (counted) ++waitingCounted_;
        waitingBytes_ += bytes;
    }
    statistics_.mostWaiting = std::max(statistics_.mostWaiting, queue_.size());
    if (draining_) return false;
    draining_ = true;
    return true;
}

void MacTransportEventRelay::deliver(RemoteTransportEvent event) {
    if (routeFileFrame(event)) return;
    bool startDrain = false;
    {
        std::scoped_lock hold(lock_);
        // Nothing to queue for until a handler is there.
        if (!handler_) return;
        startDrain = enqueueLocked(std::move(event));
    }
    if (!startDrain) return;
    // The drain holds only the relay; it ends when the queue is empty.
    asio::co_spawn(executor_, drain(shared_from_this()), [](std::exception_ptr) {});
}

asio::awaitable<void> MacTransportEventRelay::drain(std::shared_ptr<MacTransportEventRelay> self) {
    for (;;) {
        std::optional<RemoteTransportEvent> next;
        {
            std::scoped_lock hold(self->lock_);
            if (self->queue_.empty()) {
                self->draining_ = false;
                co_return;
            }
            next.emplace(std::move(self->queue_.front()));
            self->queue_.pop_front();
            if (!coalesces(*next)) --self->waitingCounted_;
            self->waitingBytes_ -= footprint(*next);
            ++self->statistics_.delivered;
        }
        try {
            co_await self->emit(std::move(*next));
        } catch (...) {
            // A failure of one event is that event's own; the next one is still handled.
        }
    }
}

asio::awaitable<void> MacTransportEventRelay::emit(RemoteTransportEvent event) {
    if (routeFileFrame(event)) co_return;
    Handler handler;
    {
        std::scoped_lock hold(lock_);
        handler = handler_;
    }
    if (handler) co_await handler(std::move(event));
}

}  // namespace lumorra::host
