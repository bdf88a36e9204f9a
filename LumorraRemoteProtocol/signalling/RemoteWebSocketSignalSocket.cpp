#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"

#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/net/URLError.h"

namespace lumorra::protocol {

namespace asio = core::asio;

// Everything but the two snapshots under `mutex` is touched on `strand` only.
struct RemoteWebSocketSignalSocket::State : std::enable_shared_from_this<State> {
    enum class Phase { suspended, opening, open, failed };

    State(std::shared_ptr<core::WebSocketClient> c, core::WebSocketRequest r, asio::any_io_executor executor)
        : strand(asio::make_strand(std::move(executor))), client(std::move(c)), request(std::move(r)),
          url(request.url) {}

    core::Strand strand;
    std::shared_ptr<core::WebSocketClient> client;
    core::WebSocketRequest request;
    const std::string url;

    Phase phase = Phase::suspended;
    bool cancelRequested = false;
    int requestedCode = RemoteSignalCloseCode::invalid;
    std::string requestedReason;
    asio::cancellation_signal openCancel;
    std::unique_ptr<core::WebSocketConnection> connection;
    std::exception_ptr openError;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> openWaiters;
    std::vector<PongHandler> earlyPings;

    mutable std::mutex mutex;
    std::optional<int> closeCode;
    std::optional<int> status;

    void setStatus(int value) {
        std::scoped_lock lock(mutex);
        status = value;
    }

    // After a failure, so that a caller who reads remoteCloseCode() then sees the peer's code.
    void noteEnd() {
        if (!connection) return;
        auto code = connection->remoteCloseCode();
        std::scoped_lock lock(mutex);
        if (code) closeCode = *code;
    }

    void releaseWaiters() {
        auto waiters = std::move(openWaiters);
        openWaiters.clear();
        for (auto& waiter : waiters) waiter->setValue({});
    }

    PongHandler onStrandEnd(PongHandler handler) {
        return [self = shared_from_this(), handler = std::move(handler)](std::exception_ptr error) {
            if (error) self->noteEnd();
            handler(std::move(error));
        };
    }

    void ping(PongHandler handler) {
        switch (phase) {
            case Phase::suspended:
            case Phase::opening:
                earlyPings.push_back(std::move(handler));
                break;
            case Phase::open:
                connection->ping(onStrandEnd(std::move(handler)));
                break;
            case Phase::failed:
                asio::post(strand, [handler = std::move(handler), error = openError] { handler(error); });
                break;
        }
    }

    void fail(std::exception_ptr error) {
        phase = Phase::failed;
        openError = std::move(error);
        releaseWaiters();
        auto pings = std::move(earlyPings);
        earlyPings.clear();
        for (auto& handler : pings) ping(std::move(handler));
    }

    void opened(std::unique_ptr<core::WebSocketConnection> open) {
        connection = std::move(open);
        phase = Phase::open;
        setStatus(101);
        releaseWaiters();
        auto pings = std::move(earlyPings);
        earlyPings.clear();
        for (auto& handler : pings) ping(std::move(handler));
        // A cancel that came as the opening completed.
        if (cancelRequested) startClose();
    }

    void start() {
        if (phase != Phase::suspended) return;
        phase = Phase::opening;
        asio::co_spawn(strand, open(shared_from_this()), asio::bind_cancellation_slot(openCancel.slot(), asio::detached));
    }

    void cancel(int code, std::string reason) {
        if (cancelRequested) return;
        cancelRequested = true;
        requestedCode = code;
        requestedReason = std::move(reason);
        switch (phase) {
            case Phase::suspended:
                fail(std::make_exception_ptr(core::URLError(core::URLErrorCode::cancelled, "cancelled before it opened")));
                break;
            case Phase::opening:
                openCancel.emit(asio::cancellation_type::terminal);
                break;
            case Phase::open:
                startClose();
                break;
            case Phase::failed:
                break;
        }
    }

    void startClose() { asio::co_spawn(strand, close(shared_from_this()), asio::detached); }

    static asio::awaitable<void> open(std::shared_ptr<State> self) {
        std::exception_ptr failure;
        try {
            self->opened(co_await self->client->connect(self->request));
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (core::isCancellation(failure)) {
            failure = std::make_exception_ptr(core::URLError(core::URLErrorCode::cancelled, "cancelled while opening"));
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const core::URLError& e) {
                if (e.httpStatus()) self->setStatus(*e.httpStatus());
            } catch (...) {
            }
        }
        self->fail(std::move(failure));
    }

    static asio::awaitable<void> close(std::shared_ptr<State> self) {
        int code = self->requestedCode;
        auto wireCode = static_cast<std::uint16_t>(code >= 0 && code <= 0xFFFF ? code : 0);
        try {
            co_await self->connection->close(wireCode, self->requestedReason);
        } catch (...) {
            // The connection is torn down either way; receivers learn it from their own calls.
        }
        self->noteEnd();
    }

    asio::awaitable<void> waitOpen() {
        while (phase == Phase::suspended || phase == Phase::opening) {
            auto waiter = std::make_shared<core::Promise<std::monostate>>();
            openWaiters.push_back(waiter);
            co_await waiter->get();
        }
        if (phase == Phase::failed) std::rethrow_exception(openError);
    }

    static asio::awaitable<Message> receive(std::shared_ptr<State> self) {
        co_await self->waitOpen();
        try {
            co_return co_await self->connection->receive();
        } catch (...) {
            self->noteEnd();
            throw;
        }
    }

    static asio::awaitable<void> send(std::shared_ptr<State> self, Message message) {
        co_await self->waitOpen();
        try {
            co_await self->connection->send(std::move(message));
        } catch (...) {
            self->noteEnd();
            throw;
        }
    }
};

RemoteWebSocketSignalSocket::RemoteWebSocketSignalSocket(std::shared_ptr<core::WebSocketClient> client,
                                                         core::WebSocketRequest request,
                                                         asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(client), std::move(request), std::move(executor))) {}

RemoteWebSocketSignalSocket::~RemoteWebSocketSignalSocket() = default;

std::optional<int> RemoteWebSocketSignalSocket::remoteCloseCode() const {
    std::scoped_lock lock(state_->mutex);
    return state_->closeCode;
}

void RemoteWebSocketSignalSocket::resume() {
    asio::post(state_->strand, [state = state_] { state->start(); });
}

void RemoteWebSocketSignalSocket::cancel(int closeCode, std::optional<std::vector<std::uint8_t>> reason) {
    std::string text = reason ? std::string(reason->begin(), reason->end()) : std::string();
    asio::post(state_->strand, [state = state_, closeCode, text = std::move(text)]() mutable {
        state->cancel(closeCode, std::move(text));
    });
}

asio::awaitable<RemoteSignalSocket::Message> RemoteWebSocketSignalSocket::receive() {
    return core::call(state_->strand, [state = state_] { return State::receive(state); });
}

asio::awaitable<void> RemoteWebSocketSignalSocket::send(Message message) {
    return core::call(state_->strand, [state = state_, message = std::move(message)]() mutable {
        return State::send(state, std::move(message));
    });
}

void RemoteWebSocketSignalSocket::sendPing(PongHandler handler) {
    asio::post(state_->strand, [state = state_, handler = std::move(handler)]() mutable {
        state->ping(std::move(handler));
    });
}

const std::string& RemoteWebSocketSignalSocket::url() const noexcept { return state_->url; }

std::optional<int> RemoteWebSocketSignalSocket::responseStatus() const {
    std::scoped_lock lock(state_->mutex);
    return state_->status;
}

}  // namespace lumorra::protocol
