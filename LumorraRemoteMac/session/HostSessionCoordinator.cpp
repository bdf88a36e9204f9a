#include "LumorraRemoteMac/session/HostSessionCoordinator.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteMac/capture/HostCaptureError.h"
#include "LumorraRemoteMac/input/HostInputError.h"
#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"
#include "LumorraRemoteProtocol/input/RemoteInputKind.h"
#include "LumorraRemoteProtocol/session/RemoteSessionEvent.h"
#include "LumorraRemoteProtocol/session/RemoteSessionStateError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteSessionEvent;
using protocol::RemoteSessionState;

const HostFrameMarkerEncoded& ignoreEncodedFrameMarker() {
    static const HostFrameMarkerEncoded ignore = [](std::uint32_t) {};
    return ignore;
}

HostSessionCoordinator::HostSessionCoordinator(asio::any_io_executor pool, std::shared_ptr<HostCaptureSession> capture,
                                               std::shared_ptr<HostInputSession> input, HostMarkedFrameHandler frameHandler,
                                               std::shared_ptr<HostFirstFrameWaiter> firstFrameWaiter,
                                               HostCaptureEventHandler eventHandler, CloseTransport closeTransport,
                                               DisplaySwitchHandler displaySwitchHandler)
    : core::Actor(std::move(pool)),
      capture_(std::move(capture)),
      input_(std::move(input)),
      frameHandler_(std::make_shared<const HostMarkedFrameHandler>(std::move(frameHandler))),
      firstFrameWaiter_(std::move(firstFrameWaiter)),
      captureEventHandler_(std::move(eventHandler)),
      closeTransport_(closeTransport ? std::move(closeTransport) : CloseTransport([]() -> asio::awaitable<void> { co_return; })),
      displaySwitchHandler_(std::move(displaySwitchHandler)) {}

asio::awaitable<RemoteSessionState> HostSessionCoordinator::state() {
    return onStrand([this]() -> asio::awaitable<RemoteSessionState> { co_return machine_.state; });
}

asio::awaitable<std::optional<std::string>> HostSessionCoordinator::activeDisplayId() {
    return onStrand([this]() -> asio::awaitable<std::optional<std::string>> {
        if (!display_) co_return std::nullopt;
        co_return display_->id;
    });
}

asio::awaitable<std::uint64_t> HostSessionCoordinator::currentInputEpoch() {
    return onStrand([this]() -> asio::awaitable<std::uint64_t> { co_return expectedInputEpoch_; });
}

bool HostSessionCoordinator::matches(const RemoteConnectionGeneration& generation) const {
    return generation_ && *generation_ == generation;
}

void HostSessionCoordinator::checkEpochLimit() const {
    if (expectedInputEpoch_ > protocol::RemoteInputEpoch::maximumSafeInteger - 1)
        throw protocol::RemoteWireError::invalidValue("input epoch at its limit");
}

asio::awaitable<void> HostSessionCoordinator::authorize(RemoteConnectionGeneration generation) {
    return onStrand([this, generation = std::move(generation)]() -> asio::awaitable<void> {
        co_await firstFrameWaiter_->cancel(std::nullopt);
        if (machine_.state != RemoteSessionState::idle() && machine_.state != RemoteSessionState::closed())
            co_await disconnectOnStrand(protocol::RemoteCloseReason::normal());
        machine_.state = RemoteSessionState::authorized();
        machine_.closeReason.reset();
        generation_ = generation;
        display_.reset();
        expectedInputEpoch_ = 0;
        inputPermissionSuspended_ = false;
        captureStarted_ = false;
        captureStarting_ = false;
        resumeCaptureStartWaiters(core::cancellationError());
        didCloseTransport_ = false;
    });
}

asio::awaitable<void> HostSessionCoordinator::markSignalConnected(RemoteConnectionGeneration generation) {
    return onStrand([this, generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!matches(generation)) co_return;
        machine_.apply(RemoteSessionEvent::signalConnected());
    });
}

asio::awaitable<void> HostSessionCoordinator::startCapture(protocol::RemoteQualityProfile profile,
                                                           RemoteConnectionGeneration generation) {
    return onStrand([this, profile = std::move(profile), generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!matches(generation)) co_return;
        const auto& s = machine_.state;
        if (s != RemoteSessionState::authorized() && s != RemoteSessionState::signaling() &&
            s != RemoteSessionState::connected() && s != RemoteSessionState::streaming() &&
            s != RemoteSessionState::reconnecting())
            throw protocol::RemoteSessionStateError::invalidTransition();
        co_await ensureCaptureStarted(profile);
    });
}

asio::awaitable<void> HostSessionCoordinator::startStreaming(protocol::RemoteQualityProfile profile,
                                                             RemoteConnectionGeneration generation) {
    return onStrand([this, profile = std::move(profile), generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!matches(generation) || machine_.state != RemoteSessionState::connected())
            throw protocol::RemoteSessionStateError::invalidTransition();
        co_await ensureCaptureStarted(profile);
        if (!display_) throw HostCaptureError::displayUnavailable();
        co_await capture_->armStallWatchdog();
        if (!inputPermissionSuspended_) co_await input_->begin(generation, *display_);
        machine_.apply(RemoteSessionEvent::mediaStarted());
    });
}

asio::awaitable<void> HostSessionCoordinator::ensureCaptureStarted(protocol::RemoteQualityProfile profile) {
    if (captureStarted_) co_return;
    if (captureStarting_) {
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        captureStartWaiters_.push_back(waiter);
        co_await waiter->get();
        co_return;
    }
    captureStarting_ = true;
    std::optional<HostDisplayGeometry> started;
    std::exception_ptr failure;
    try {
        started = co_await capture_->start(std::move(profile), framePath(), captureEventHandler_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        captureStarting_ = false;
        resumeCaptureStartWaiters(failure);
        std::rethrow_exception(failure);
    }
    if (captureStarting_) {
        display_ = std::move(started);
        captureStarted_ = true;
        captureStarting_ = false;
        resumeCaptureStartWaiters(nullptr);
        co_return;
    }
    // Overtaken by authorize or disconnect while starting: this capture belongs to nobody.
    co_await capture_->stop();
    captureStarting_ = false;
    resumeCaptureStartWaiters(core::cancellationError());
    std::rethrow_exception(core::cancellationError());
}

void HostSessionCoordinator::resumeCaptureStartWaiters(std::exception_ptr error) {
    // Taken and emptied first, so that each waiter is resumed exactly once.
    auto waiters = std::exchange(captureStartWaiters_, {});
    for (auto& waiter : waiters) {
        if (error) waiter->setError(error);
        else waiter->setValue(std::monostate{});
    }
}

HostFrameHandler HostSessionCoordinator::framePath() const {
    return [waiter = firstFrameWaiter_, handler = frameHandler_](const HostCapturedFrame& frame) {
        const auto token = waiter->observationToken(frame.display.id);
        if (!token) {
            (*handler)(frame, std::nullopt, ignoreEncodedFrameMarker());
            return;
        }
        const HostFrameMarkerEncoded encoded = [weak = std::weak_ptr<HostFirstFrameWaiter>(waiter), token = *token,
                                                displayId = frame.display.id](std::uint32_t marker) {
            if (marker != token.frameMarkerToken) return;
            auto owner = weak.lock();
            if (!owner) return;
            // Never blocks the encoder: the report enters the waiter as a task of its own.
            auto report = [owner, token, displayId]() -> asio::awaitable<void> {
                co_await owner->observeEncodedMarker(token, displayId);
            };
            asio::co_spawn(owner->strand(), std::move(report), asio::detached);
        };
        (*handler)(frame, token->frameMarkerToken, encoded);
    };
}

asio::awaitable<bool> HostSessionCoordinator::receive(protocol::RemoteInputEvent event, RemoteConnectionGeneration generation) {
    return onStrand([this, event = std::move(event), generation = std::move(generation)]() -> asio::awaitable<bool> {
        if (machine_.state != RemoteSessionState::streaming() || inputPermissionSuspended_ || !matches(generation) ||
            event.inputEpoch.value_or(0) != expectedInputEpoch_)
            co_return false;
        if (event.kind == protocol::RemoteInputKind::displayPresented()) {
            event.validate();
            if (!event.frameMarkerToken) throw HostInputError::invalidEvent();
            co_return co_await firstFrameWaiter_->complete(*event.frameMarkerToken);
        }
        if (event.kind == protocol::RemoteInputKind::selectDisplay()) co_return co_await switchDisplay(event, generation);
        co_return co_await input_->apply(event, generation);
    });
}

asio::awaitable<bool> HostSessionCoordinator::switchDisplay(protocol::RemoteInputEvent event,
                                                            RemoteConnectionGeneration generation) {
    event.validate();
    if (!event.displayId) throw HostInputError::invalidEvent();
    const auto token = co_await firstFrameWaiter_->begin(*event.displayId);
    const auto epochAtStart = expectedInputEpoch_;

    std::optional<HostDisplayGeometry> switched;
    std::exception_ptr failure;
    try {
        switched = co_await capture_->switchDisplay(*event.displayId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await firstFrameWaiter_->cancel(token);
        std::rethrow_exception(failure);
    }
    if (!matches(generation)) {
        co_await firstFrameWaiter_->cancel(token);
        std::rethrow_exception(core::cancellationError());
    }
    display_ = *switched;
    if (machine_.state != RemoteSessionState::streaming() || inputPermissionSuspended_ ||
        expectedInputEpoch_ != epochAtStart) {
        co_await firstFrameWaiter_->cancel(token);
        std::rethrow_exception(core::cancellationError());
    }
    co_await input_->begin(generation, *switched);

    std::uint32_t marker = 0;
    try {
        marker = co_await firstFrameWaiter_->wait(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await firstFrameWaiter_->cancel(token);
        std::rethrow_exception(failure);
    }
    co_await displaySwitchHandler_(*switched, marker);
    co_return true;
}

asio::awaitable<void> HostSessionCoordinator::markConnectionLost(RemoteConnectionGeneration generation) {
    return onStrand([this, generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!matches(generation) || machine_.state == RemoteSessionState::reconnecting()) co_return;
        checkEpochLimit();
        machine_.apply(RemoteSessionEvent::connectionLost());
        ++expectedInputEpoch_;
        co_await input_->stop();
    });
}

asio::awaitable<void> HostSessionCoordinator::markTransportRecovered(RemoteConnectionGeneration generation) {
    return onStrand([this, generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!matches(generation) || !display_) co_return;
        machine_.apply(RemoteSessionEvent::transportRecovered());
        if (!inputPermissionSuspended_) co_await input_->begin(generation, *display_);
    });
}

asio::awaitable<std::optional<std::uint64_t>> HostSessionCoordinator::suspendInputPermission(
    RemoteConnectionGeneration generation) {
    return onStrand([this, generation = std::move(generation)]() -> asio::awaitable<std::optional<std::uint64_t>> {
        if (!matches(generation) || inputPermissionSuspended_) co_return std::nullopt;
        checkEpochLimit();
        inputPermissionSuspended_ = true;
        const auto epoch = ++expectedInputEpoch_;
        co_await input_->stop();
        co_return epoch;
    });
}

asio::awaitable<std::optional<std::uint64_t>> HostSessionCoordinator::resumeInputPermission(
    RemoteConnectionGeneration generation) {
    return onStrand([this, generation = std::move(generation)]() -> asio::awaitable<std::optional<std::uint64_t>> {
        if (!matches(generation) || !inputPermissionSuspended_) co_return std::nullopt;
        checkEpochLimit();
        const auto epoch = ++expectedInputEpoch_;
        inputPermissionSuspended_ = false;
        if (machine_.state == RemoteSessionState::streaming() && display_) co_await input_->begin(generation, *display_);
        co_return epoch;
    });
}

asio::awaitable<std::optional<protocol::RemoteCursorState>> HostSessionCoordinator::currentCursorState() {
    return onStrand([this]() -> asio::awaitable<std::optional<protocol::RemoteCursorState>> {
        co_return co_await input_->currentCursorState();
    });
}

asio::awaitable<void> HostSessionCoordinator::disconnect(protocol::RemoteCloseReason reason) {
    return onStrand([this, reason = std::move(reason)]() -> asio::awaitable<void> { co_await disconnectOnStrand(reason); });
}

asio::awaitable<void> HostSessionCoordinator::disconnectOnStrand(protocol::RemoteCloseReason reason) {
    if (machine_.state == RemoteSessionState::closed()) co_return;
    if (machine_.state != RemoteSessionState::closing()) {
        try {
            machine_.apply(RemoteSessionEvent::closeRequested());
        } catch (const std::exception&) {
        }
    }
    if (captureStarted_ || captureStarting_) {
        co_await capture_->stop();
        captureStarted_ = false;
    }
    captureStarting_ = false;
    resumeCaptureStartWaiters(core::cancellationError());
    co_await firstFrameWaiter_->cancel(std::nullopt);
    co_await input_->stop();
    if (!didCloseTransport_) {
        didCloseTransport_ = true;
        co_await closeTransport_();
    }
    try {
        machine_.apply(RemoteSessionEvent::closed(std::move(reason)));
    } catch (const std::exception&) {
    }
    generation_.reset();
    display_.reset();
}

}  // namespace lumorra::host
