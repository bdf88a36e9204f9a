#include <utility>

#include <nlohmann/json.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"

#include "signalling/RemoteSignalRoomFrames.h"

namespace lumorra::protocol {

namespace asio = core::asio;
using core::URLError;
using core::URLErrorCode;
using Channel = RemoteSignalRoom::Channel;

namespace {

std::size_t sizeOf(const RemoteSignalSocket::Message& message) {
    return std::visit([](const auto& payload) { return payload.size(); }, message);
}

[[noreturn]] void fail(URLErrorCode code, const char* detail) { throw URLError(code, detail); }

}  // namespace

Channel::Channel(std::weak_ptr<RemoteSignalRoom> owner, std::optional<std::string> requestID)
    : owner_(std::move(owner)), requestID_(std::move(requestID)) {}

Channel::~Channel() = default;

std::optional<int> Channel::remoteCloseCode() const {
    auto room = owner_.lock();
    return room ? room->channelCloseCode() : std::nullopt;
}

void Channel::cancel(int, std::optional<std::vector<std::uint8_t>>) {
    if (auto room = owner_.lock()) room->release(shared_from_this());
    finish(std::make_exception_ptr(URLError(URLErrorCode::cancelled, "signalling channel released")));
}

asio::awaitable<RemoteSignalSocket::Message> Channel::receive() { return receiveOn(shared_from_this()); }

asio::awaitable<void> Channel::send(Message message) { return sendOn(shared_from_this(), std::move(message)); }

void Channel::sendPing(PongHandler handler) {
    auto room = owner_.lock();
    if (room && room->pingSocket(handler)) return;
    handler(std::make_exception_ptr(URLError(URLErrorCode::cancelled, "signalling room closed")));
}

asio::awaitable<RemoteSignalSocket::Message> Channel::receiveOn(std::shared_ptr<Channel> self) {
    std::shared_ptr<core::Promise<Message>> waiter;
    {
        std::scoped_lock lock(self->mutex_);
        if (self->failure_) std::rethrow_exception(self->failure_);
        if (!self->queue_.empty()) {
            Message message = std::move(self->queue_.front());
            self->queue_.pop_front();
            self->queuedBytes_ -= sizeOf(message);
            co_return message;
        }
        if (self->waiter_) fail(URLErrorCode::badServerResponse, "a receive is already waiting on the channel");
        waiter = std::make_shared<core::Promise<Message>>();
        self->waiter_ = waiter;
    }
    try {
        co_return co_await waiter->get();
    } catch (...) {
        if (core::isCancellation(std::current_exception())) self->finish(core::cancellationError());
        throw;
    }
}

asio::awaitable<void> Channel::sendOn(std::shared_ptr<Channel> self, Message message) {
    auto room = self->owner_.lock();
    if (!room) fail(URLErrorCode::cancelled, "signalling room gone");
    co_await RemoteSignalRoom::sendFrom(std::move(room), std::move(self), std::move(message));
}

void Channel::bind(const nlohmann::json& frame) {
    auto sessionID = detail::textField(frame, "sessionId");
    auto generation = detail::textField(frame, "generation");
    if (!sessionID || !generation) fail(URLErrorCode::badServerResponse, "binding without sessionId and generation");
    Binding pair{std::move(*sessionID), std::move(*generation)};
    std::scoped_lock lock(mutex_);
    if (failure_) fail(URLErrorCode::cancelled, "signalling channel finished");
    if (binding_ && *binding_ != pair) fail(URLErrorCode::cancelled, "signalling channel bound to another session");
    binding_ = std::move(pair);
}

std::optional<Channel::Binding> Channel::binding() const {
    std::scoped_lock lock(mutex_);
    return binding_;
}

void Channel::acceptCreatedBinding(const nlohmann::json& frame) {
    if (!requestID_ || detail::textField(frame, "requestId") != *requestID_) return;
    auto sessionID = detail::textField(frame, "sessionId");
    // A new session's first generation bears the session's identifier.
    if (!sessionID || sessionID->empty() || detail::textField(frame, "generation") != *sessionID) return;
    try {
        bind(frame);
    } catch (...) {
    }
}

bool Channel::matches(const nlohmann::json& frame) const {
    auto bound = binding();
    return bound && detail::textField(frame, "sessionId") == bound->sessionID &&
           detail::textField(frame, "generation") == bound->generation;
}

void Channel::deliver(Message message) {
    std::shared_ptr<core::Promise<Message>> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (failure_) return;
        if (waiter_) {
            waiter = std::move(waiter_);
        } else {
            auto size = sizeOf(message);
            if (queue_.size() < maxQueuedMessages && queuedBytes_ + size <= maxQueuedBytes) {
                queuedBytes_ += size;
                queue_.push_back(std::move(message));
                return;
            }
        }
    }
    if (waiter) {
        waiter->setValue(std::move(message));
        return;
    }
    if (auto room = owner_.lock()) {
        room->disconnect(std::make_exception_ptr(URLError(URLErrorCode::dataLengthExceedsMaximum, "signalling channel queue full")));
    }
}

void Channel::finish(std::exception_ptr error) {
    std::shared_ptr<core::Promise<Message>> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (failure_) return;
        failure_ = error;
        queue_.clear();
        queuedBytes_ = 0;
        waiter = std::move(waiter_);
    }
    if (waiter) waiter->setError(std::move(error));
}

asio::awaitable<void> RemoteSignalRoom::sendFrom(std::shared_ptr<RemoteSignalRoom> self, std::shared_ptr<Channel> channel,
                                                 Message message) {
    {
        std::scoped_lock lock(self->mutex_);
        if (self->closed_ || self->channel_ != channel) fail(URLErrorCode::cancelled, "signalling channel not leased");
    }
    auto frame = detail::roomFrameObject(message);
    if (detail::textField(frame, "type") == "join") channel->bind(frame);
    auto bound = channel->binding();
    if (!bound) fail(URLErrorCode::badServerResponse, "signalling channel not bound");
    frame["sessionId"] = bound->sessionID;
    frame["generation"] = bound->generation;
    std::exception_ptr failure;
    try {
        auto bytes = detail::encodedFrame(frame);
        co_await self->socket_->send(std::move(bytes));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        self->disconnect(failure);
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> RemoteSignalRoom::sendLeave(std::weak_ptr<RemoteSignalRoom> weak,
                                                  std::shared_ptr<RemoteSignalSocket> socket,
                                                  std::shared_ptr<Channel> channel, core::Clock& clock) {
    auto bound = channel->binding();
    std::exception_ptr failure;
    if (bound) {
        try {
            nlohmann::json leave{{"type", "leave"}, {"sessionId", bound->sessionID}, {"generation", bound->generation}};
            // The send itself is bounded, so no send outlives the leave.
            auto timedOut = std::make_exception_ptr(RemoteSignalPingError::timedOut());
            auto sending = socket->send(detail::encodedFrame(leave));
            co_await core::withTimeout(std::move(sending), pingTimeout, clock, timedOut);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    auto room = weak.lock();
    if (!room) co_return;
    if (failure) {
        room->disconnect(failure);
        co_return;
    }
    std::scoped_lock lock(room->mutex_);
    room->releasing_ = false;
}

}  // namespace lumorra::protocol
