#include "LumorraMacKit/networkagent/MacNetworkAgentRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/networkagent/NetworkAgentRelease.h"
#include "LumorraMacKit/networkagent/MacNetworkAgentPorts.h"
#include "LumorraMacKit/networkagent/NetworkAgentReconnectPolicy.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraNetwork/agent/NetworkActivityWriter.h"
#include "LumorraNetwork/agent/NetworkAgentCore.h"
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"
#include "LumorraNetwork/cloud/NetworkCloudError.h"
#include "LumorraNetwork/cloud/NetworkControlClient.h"
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/NetworkPeerPins.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/network/SystemNetworkPathMonitor.h"

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <chrono>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

class LiveCore final : public MacNetworkAgentRuntime::Core {
public:
    explicit LiveCore(std::shared_ptr<network::NetworkAgentCore> core) : core_(std::move(core)) {}
    asio::awaitable<network::NetworkAgentOutbound> nextOutbound() override { return core_->outbound().receive(); }
    asio::awaitable<std::optional<network::NetworkAgentAccount>> nextAccountUpdate() override {
        return core_->accountUpdates().receive();
    }
    asio::awaitable<std::optional<network::NetworkAgentAccount>> currentAccount() override {
        return core_->currentAccount();
    }
    asio::awaitable<std::shared_ptr<network::NetworkControlClientProtocol>> currentControl() override {
        return core_->currentControl();
    }
    asio::awaitable<void> cloudStateChanged(network::NetworkCloudState state) override {
        return core_->cloudStateChanged(state);
    }
    asio::awaitable<void> receive(network::NetworkAgentFrame frame) override { return core_->receive(std::move(frame)); }
    asio::awaitable<void> networkChanged() override { return core_->networkChanged(); }
    std::shared_ptr<network::NetworkLocalHandler> handler() override { return core_; }

private:
    std::shared_ptr<network::NetworkAgentCore> core_;
};

// How a failed socket request is waited out.
struct RequestVerdict {
    network::NetworkCloudState state;
    double park = 0;  // 0: back off instead
};

RequestVerdict verdictOf(std::exception_ptr failure) {
    using Kind = network::NetworkCloudFault;
    using State = network::NetworkCloudState;
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const network::NetworkCloudError& error) {
        switch (error.kind()) {
            case Kind::unsupported: return {State::unsupported, MacNetworkAgentRuntime::unsupportedPark};
            case Kind::disabled: return {State::disabled, MacNetworkAgentRuntime::refusedPark};
            case Kind::unauthorized: return {State::unenrolled, MacNetworkAgentRuntime::refusedPark};
            case Kind::refused:
                if (error.refusalCode() == "network_key_not_found") {
                    return {State::unenrolled, MacNetworkAgentRuntime::refusedPark};
                }
                return {State::offline, 0};
            case Kind::transport: return {State::offline, 0};
        }
    } catch (...) {
        // Any other error leaves the agent offline, as below.
    }
    return {State::offline, 0};
}

}  // namespace

MacNetworkAgentRuntime::CoreMaker MacNetworkAgentRuntime::liveCore() {
    return [](const CoreInputs& inputs) -> std::shared_ptr<Core> {
        MacNetworkAgentPorts::Options ports;
        ports.identity = inputs.identity;
        ports.forceRelay = inputs.forceRelay;
        ports.pool = inputs.pool;
        ports.blocking = inputs.blocking;
        ports.clock = inputs.clock;
        network::NetworkAgentCore::Options options;
        options.identity = inputs.identity;
        options.pins = std::make_shared<network::NetworkPeerPins>(inputs.paths->peers);
        options.activity = std::make_shared<network::NetworkActivityWriter>(inputs.paths->activityRoot, *inputs.clock);
        options.ports = std::make_shared<MacNetworkAgentPorts>(std::move(ports));
        options.release = inputs.release;
        options.forceRelay = inputs.forceRelay;
        options.pathsFile = inputs.paths->paths;
        options.log = inputs.log;
        options.pool = inputs.pool;
        options.blocking = inputs.blocking;
        options.clock = inputs.clock;
        options.streamPumps = inputs.streamPumps;
        return std::make_shared<LiveCore>(std::make_shared<network::NetworkAgentCore>(std::move(options)));
    };
}

std::shared_ptr<network::NetworkIdentityStore> MacNetworkAgentRuntime::systemIdentity(
    std::shared_ptr<MacNetworkAgentLog> log, asio::any_io_executor pool) {
    const std::shared_ptr<platform::Keychain> keychain(std::shared_ptr<void>(), &platform::SystemKeychain::shared());
    auto items = std::make_shared<network::NetworkLoginKeychain>(
        keychain, std::string(network::NetworkLoginKeychain::agentService));
    return std::make_shared<network::NetworkIdentityStore>(
        std::move(items), std::make_shared<network::SoftwareNetworkKeyFactory>(),
        [log](std::string_view line) { log->write(line); }, std::move(pool));
}

std::shared_ptr<MacNetworkAgentRuntime> MacNetworkAgentRuntime::make(MacNetworkAgentPaths paths,
                                                                     std::shared_ptr<MacNetworkAgentLog> log,
                                                                     bool forceRelay, Options options) {
    return std::make_shared<MacNetworkAgentRuntime>(std::move(paths), std::move(log), forceRelay, std::move(options));
}

MacNetworkAgentRuntime::MacNetworkAgentRuntime(MacNetworkAgentPaths paths, std::shared_ptr<MacNetworkAgentLog> log,
                                               bool forceRelay, Options options)
    : core::Actor(options.pool),
      paths_(std::move(paths)),
      log_(std::move(log)),
      forceRelay_(forceRelay),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : core::systemClock()),
      random_(options_.random ? *options_.random : core::systemRandom()),
      identity_(options_.identity ? options_.identity : systemIdentity(log_, options_.pool)),
      monitor_(options_.monitor ? options_.monitor
                                : std::make_shared<platform::SystemNetworkPathMonitor>(options_.pool)),
      sockets_(options_.sockets ? options_.sockets
                                : std::make_shared<core::WebSocketClient>(
                                      core::WebSocketClient::Options{LumorraOrigin::networkOptions()})),
      socketTask_(strand()),
      tasks_(strand()),
      streamPumps_(std::make_shared<network::NetworkStreamPumps>(options_.pool)) {
    if (!options_.makeCore) options_.makeCore = liveCore();
    if (!options_.peers) options_.peers = std::make_shared<platform::SystemPeerIdentity>();
    if (!options_.exitProcess) options_.exitProcess = [](int status) { ::_exit(status); };
}

MacNetworkAgentRuntime::~MacNetworkAgentRuntime() { monitor_->cancel(); }

asio::awaitable<void> MacNetworkAgentRuntime::start() {
    return onStrand([this, keep = shared_from_this()] { return startHere(); });
}

asio::awaitable<void> MacNetworkAgentRuntime::stop() {
    return onStrand([this, keep = shared_from_this()] { return stopHere(); });
}

asio::awaitable<void> MacNetworkAgentRuntime::startHere() {
    if (core_) co_return;
    const std::string executable = options_.executable ? *options_.executable : MacAppExecutable::path();
    const std::shared_ptr<MacNetworkAgentLog> log = log_;
    CoreInputs inputs{identity_,
                      &paths_,
                      forceRelay_,
                      NetworkAgentRelease::of(executable),
                      [log](const std::string& line) { log->write(line); },
                      options_.pool,
                      options_.blocking,
                      &clock_,
                      streamPumps_};
    core_ = options_.makeCore(inputs);

    auto server = std::make_unique<network::NetworkLocalServer>(paths_.socket, core_->handler(), options_.pool,
                                                                options_.peers, clock_);
    try {
        server->start();
    } catch (...) {
        log_->write("socket failed");
        options_.exitProcess(1);
        co_return;  // only a test's exit returns
    }
    server_ = std::move(server);

    const std::weak_ptr<MacNetworkAgentRuntime> weak = weak_from_this();
    const std::shared_ptr<Core> core = core_;
    tasks_.spawn([core, weak] { return pump(core, weak); });
    tasks_.spawn([core, weak] { return watchAccounts(core, weak); });

    const core::Strand here = strand();
    try {
        monitor_->start(options_.pool, [weak, here](const platform::NetworkPath&) {
            asio::post(here, [weak] {
                if (const auto self = weak.lock()) {
                    self->tasks_.spawn([weak]() -> asio::awaitable<void> {
                        if (const auto runtime = weak.lock()) co_await runtime->pathChanged();
                    });
                }
            });
        });
    } catch (...) {
        // Without path reports the loop still runs; only its early wake-ups on a network change are lost.
        log_->write("network monitor failed");
    }

    socketTask_.spawn([weak]() -> asio::awaitable<void> {
        const auto self = weak.lock();
        if (!self) co_return;
        co_await self->socketLoop();
    });
}

asio::awaitable<void> MacNetworkAgentRuntime::stopHere() {
    stopped_ = true;
    socketTask_.cancel();
    wakeUp();
    if (const std::shared_ptr<Socket> socket = webSocket_) {
        socket->cancelled = true;
        socket->cancel->setValue({});
        if (const std::shared_ptr<core::WebSocketConnection> connection = socket->connection) {
            // The process ends right after: the close frame goes out now, with a short wait for the answer.
            try {
                co_await connection->close(goingAway, {}, std::chrono::seconds(1));
            } catch (...) {
                // Best effort, a cancellation too: the process ends right after and the rest of the stop must run.
            }
        }
    }
    monitor_->cancel();
    if (server_) server_->stop();
    log_->write("stop");
}

void MacNetworkAgentRuntime::wakeUp() {
    if (!wake_) return;
    const std::shared_ptr<core::Promise<std::monostate>> wake = std::move(wake_);
    wake_.reset();
    wake->setValue({});
}

asio::awaitable<void> MacNetworkAgentRuntime::sleep(double seconds) {
    if (seconds <= 0) co_return;
    auto wake = std::make_shared<core::Promise<std::monostate>>();
    wake_ = wake;
    const auto delay = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds));
    core::Clock* clock = &clock_;
    auto timer = [clock, delay]() -> asio::awaitable<std::monostate> {
        co_await core::sleep(*clock, delay, core::TimeBase::uptime);
        co_return std::monostate{};
    };
    auto woken = [wake]() -> asio::awaitable<std::monostate> { co_return co_await wake->get(); };
    try {
        auto waited = core::race(timer(), woken());
        co_await std::move(waited);
    } catch (...) {
        // Cancelled: the loop sees it.
    }
    if (wake_ == wake) wake_.reset();
}

asio::awaitable<void> MacNetworkAgentRuntime::backOff(int attempt) {
    const core::Duration delay = NetworkAgentReconnectPolicy::delay(attempt, random_);
    co_await sleep(std::chrono::duration<double>(delay).count());
}

asio::awaitable<void> MacNetworkAgentRuntime::report(network::NetworkCloudState state) {
    const std::shared_ptr<Core> core = core_;
    co_await core->cloudStateChanged(state);
}

asio::awaitable<void> MacNetworkAgentRuntime::socketLoop() {
    if (!core_ || stopped_) co_return;
    const std::shared_ptr<Core> core = core_;
    int attempt = 0;
    std::uint64_t generation = accountGeneration_;
    const auto changed = [this, &generation] { return accountGeneration_ != generation || stopped_; };
    while (!stopped_) {
        generation = accountGeneration_;

        std::shared_ptr<network::NetworkControlClientProtocol> control = co_await core->currentControl();
        if (!control) {
            const std::optional<network::NetworkAgentAccount> account = co_await core->currentAccount();
            co_await report(account ? network::NetworkCloudState::offline : network::NetworkCloudState::signedOut);
            // A sign-in that landed while we looked has already tried to wake us; its wake-up is not kept.
            if (changed()) continue;
            co_await sleep(noControlPark);
            continue;
        }

        std::optional<core::WebSocketRequest> request;
        std::exception_ptr failure;
        try {
            request = co_await control->agentSocketRequest();
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            failure = std::current_exception();
        }
        if (failure) {
            if (changed()) continue;
            const RequestVerdict verdict = verdictOf(failure);
            co_await report(verdict.state);
            if (changed()) continue;
            if (verdict.park > 0) {
                co_await sleep(verdict.park);
            } else {
                co_await backOff(attempt);
                ++attempt;
            }
            continue;
        }
        if (changed()) continue;
        co_await report(network::NetworkCloudState::connecting);
        if (changed()) continue;

        request->maxMessageBytes = maxMessageBytes;
        auto socket = std::make_shared<Socket>();
        webSocket_ = socket;
        const std::shared_ptr<core::WebSocketConnection> connection = co_await open(socket, std::move(*request));
        if (connection) {
            bool connected = false;
            while (!stopped_) {
                std::optional<core::WebSocketMessage> message = co_await next(socket);
                if (!message || accountGeneration_ != generation) break;
                if (!connected) {
                    co_await report(network::NetworkCloudState::connected);
                    attempt = 0;
                }
                if (const auto* text = std::get_if<std::string>(&*message)) {
                    if (auto frame = network::NetworkAgentFrameCodec::decode(*text)) {
                        co_await core->receive(std::move(*frame));
                    }
                }
                connected = true;
            }
        }

        if (webSocket_ == socket) webSocket_.reset();
        const std::uint16_t code = connection ? connection->remoteCloseCode().value_or(0) : 0;
        cancel(socket);
        log_->write("socket closed code=" + std::to_string(code));
        if (changed()) continue;
        if (code == networkDisabled) {
            co_await report(network::NetworkCloudState::disabled);
            co_await sleep(refusedPark);
        } else if (code == tokenRejected) {
            if (auto* client = dynamic_cast<network::NetworkControlClient*>(control.get())) {
                co_await client->invalidateToken();
            }
            co_await backOff(attempt);
            ++attempt;
        } else {
            co_await report(network::NetworkCloudState::offline);
            co_await backOff(attempt);
            ++attempt;
        }
    }
}

asio::awaitable<std::shared_ptr<core::WebSocketConnection>> MacNetworkAgentRuntime::open(std::shared_ptr<Socket> socket,
                                                                                          core::WebSocketRequest request) {
    const std::shared_ptr<core::WebSocketClient> sockets = sockets_;
    auto connect = [sockets, request = std::move(request)]() -> asio::awaitable<std::shared_ptr<core::WebSocketConnection>> {
        try {
            std::unique_ptr<core::WebSocketConnection> opened = co_await sockets->connect(request);
            co_return std::shared_ptr<core::WebSocketConnection>(std::move(opened));
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            co_return nullptr;
        }
    };
    auto cancelled = [socket]() -> asio::awaitable<std::shared_ptr<core::WebSocketConnection>> {
        try {
            co_await socket->cancel->get();
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            // A cancel closed without a value ends the wait as a cancel does.
        }
        co_return nullptr;
    };
    std::shared_ptr<core::WebSocketConnection> connection;
    try {
        auto raced = core::race(connect(), cancelled());
        connection = co_await std::move(raced);
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // Any other failure leaves no connection, as below.
    }
    socket->connection = connection;
    if (connection && socket->cancelled) {
        cancel(socket);
        co_return nullptr;
    }
    co_return connection;
}

asio::awaitable<std::optional<core::WebSocketMessage>> MacNetworkAgentRuntime::next(std::shared_ptr<Socket> socket) {
    if (socket->cancelled) co_return std::nullopt;
    const std::shared_ptr<core::WebSocketConnection> connection = socket->connection;
    auto receive = [connection]() -> asio::awaitable<std::optional<core::WebSocketMessage>> {
        try {
            core::WebSocketMessage message = co_await connection->receive();
            co_return std::optional<core::WebSocketMessage>(std::move(message));
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            co_return std::nullopt;
        }
    };
    auto cancelled = [socket]() -> asio::awaitable<std::optional<core::WebSocketMessage>> {
        try {
            co_await socket->cancel->get();
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            // A cancel closed without a value ends the wait as a cancel does.
        }
        co_return std::nullopt;
    };
    try {
        auto raced = core::race(receive(), cancelled());
        co_return co_await std::move(raced);
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        co_return std::nullopt;
    }
}

void MacNetworkAgentRuntime::cancel(const std::shared_ptr<Socket>& socket) {
    socket->cancelled = true;
    socket->cancel->setValue({});
    const std::shared_ptr<core::WebSocketConnection> connection = std::move(socket->connection);
    socket->connection.reset();
    if (!connection) return;
    tasks_.spawn([connection]() -> asio::awaitable<void> {
        try {
            co_await connection->close(goingAway);
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            // Best effort: the connection is dropped either way.
        }
    });
}

void MacNetworkAgentRuntime::accountChanged() {
    ++accountGeneration_;
    if (const std::shared_ptr<Socket> socket = webSocket_) cancel(socket);
    wakeUp();
}

asio::awaitable<void> MacNetworkAgentRuntime::pathChanged() {
    if (!sawFirstPath_) {
        sawFirstPath_ = true;
        co_return;
    }
    log_->write("network changed");
    if (const std::shared_ptr<Core> core = core_) co_await core->networkChanged();
    wakeUp();
}

asio::awaitable<void> MacNetworkAgentRuntime::pump(std::shared_ptr<Core> core,
                                                   std::weak_ptr<MacNetworkAgentRuntime> weak) {
    for (;;) {
        network::NetworkAgentOutbound frame = co_await core->nextOutbound();
        std::shared_ptr<core::WebSocketConnection> connection;
        if (const auto self = weak.lock()) {
            if (self->webSocket_) connection = self->webSocket_->connection;
        }
        if (!connection) continue;  // no socket open: the frame is lost
        std::string text;
        try {
            text = network::NetworkAgentFrameCodec::encode(frame);
        } catch (...) {
            // A frame that cannot be encoded is lost, as one without a socket.
            continue;
        }
        bool failed = false;
        try {
            core::WebSocketMessage message(std::move(text));
            co_await connection->send(std::move(message));
        } catch (...) {
            failed = true;  // the frame is lost
        }
        if (failed && co_await core::isCancelled()) co_return;
    }
}

asio::awaitable<void> MacNetworkAgentRuntime::watchAccounts(std::shared_ptr<Core> core,
                                                            std::weak_ptr<MacNetworkAgentRuntime> weak) {
    for (;;) {
        co_await core->nextAccountUpdate();
        if (const auto self = weak.lock()) self->accountChanged();
    }
}

}  // namespace lumorra::mackit
