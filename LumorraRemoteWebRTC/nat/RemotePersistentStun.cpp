#include "nat/RemotePersistentStun.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "nat/RemoteUdpSocket.h"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::RemoteStunBinding;

namespace {

// The replies are never read, so the identifier checks nothing here: a generator failure sends zeros.
std::vector<std::uint8_t> freshTransactionId() {
    std::vector<std::uint8_t> id(RemoteStunBinding::transactionIdLength, 0);
    try {
        core::secureRandomFill(id);
    } catch (...) {
        std::fill(id.begin(), id.end(), 0);
    }
    return id;
}

}  // namespace

RemotePersistentStun::RemotePersistentStun(std::vector<std::string> serverURLs, core::Clock& clock,
                                           std::filesystem::path journalURL, asio::any_io_executor pool,
                                           asio::any_io_executor blocking)
    : core::Actor(pool),
      serverURLs_(std::move(serverURLs)),
      clock_(&clock),
      journalURL_(std::move(journalURL)),
      pool_(std::move(pool)),
      blocking_(std::move(blocking)),
      task_(strand()) {}

RemotePersistentStun::~RemotePersistentStun() = default;

const std::shared_ptr<RemotePersistentStun>& RemotePersistentStun::shared() {
    // Never destroyed: the loop runs for the life of the process, past any Runtime.
    static const auto* instance = [] {
        auto* pool = new asio::thread_pool(1);
        auto* blocking = new asio::thread_pool(1);
        return new std::shared_ptr<RemotePersistentStun>(std::make_shared<RemotePersistentStun>(
            std::vector<std::string>(defaultServerURLs.begin(), defaultServerURLs.end()), core::systemClock(),
            WebRTCIceDiagnosticJournal::defaultURL(), pool->get_executor(), blocking->get_executor()));
    }();
    return *instance;
}

asio::awaitable<void> RemotePersistentStun::start() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (started_) co_return;
        started_ = true;
        // The loop holds the instance for as long as it runs.
        task_.spawn([self = shared_from_this()] { return self->loop(); });
    });
}

asio::awaitable<void> RemotePersistentStun::loop() {
    std::vector<RemoteStunBinding::Endpoint> servers;
    for (const std::string& url : serverURLs_) {
        if (auto endpoint = RemoteStunBinding::udpEndpoint(url)) servers.push_back(std::move(*endpoint));
    }
    for (;;) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        co_await cycle(servers);
        try {
            co_await core::Timer(*clock_, core::TimeBase::continuous).wait(cycleInterval);
        } catch (...) {
            // Only a cancellation ends a sleep early; the check above then ends the loop.
        }
    }
}

asio::awaitable<void> RemotePersistentStun::cycle(const std::vector<RemoteStunBinding::Endpoint>& servers) {
    if (!socket_) {
        try {
            socket_ = RemoteUdpSocket::bind(0, pool_, blocking_, *clock_);
        } catch (...) {
            record("keepaliveFailed", std::nullopt);
            co_return;
        }
        record("bound", socket_->localPort());
    }
    const std::shared_ptr<RemoteUdpSocket> socket = socket_;
    for (const RemoteStunBinding::Endpoint& server : servers) {
        std::exception_ptr failure;
        try {
            co_await socket->send(RemoteStunBinding::request(freshTransactionId()), server.host, server.port);
            // Whatever arrives is drained unread; silence is no failure.
            (void)co_await socket->receive(replyWaitMs);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (core::isCancellation(failure)) std::rethrow_exception(failure);
            record("keepaliveFailed", socket->localPort());
            co_return;
        }
    }
    record("keepalive", socket->localPort());
}

void RemotePersistentStun::record(std::string_view phase, std::optional<std::uint16_t> port) const {
    try {
        WebRTCIceDiagnosticRecord entry{"natPrewarm", {{"phase", std::string(phase)}}};
        if (port) entry.fields.emplace("localPort", std::to_string(*port));
        const double timestamp = std::chrono::duration<double>(clock_->wall().time_since_epoch()).count();
        const double uptime = std::chrono::duration<double>(clock_->uptime().time_since_epoch()).count();
        (void)WebRTCIceDiagnosticJournal(journalURL_, WebRTCIceDiagnosticJournal::kMaximumBytes)
            .append(entry, "host", "prewarm", timestamp, uptime);
    } catch (...) {
        // A record never fails the loop, not even when memory runs out.
    }
}

}  // namespace lumorra::webrtc
