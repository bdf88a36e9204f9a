#include "nat/RemoteNatPmpClient.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/network/SystemDefaultRouteSource.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPmp.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPortMapPolicy.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"
#include "nat/RemoteUdpSocket.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>
#include <variant>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::RemoteICECandidate;
using protocol::RemoteNatPmp;
using protocol::RemoteNatPmpMapping;
using protocol::RemoteNatPortMapPolicy;
using namespace std::chrono_literals;

// The handle of one maintenance task: its own cancellation signal, with a flag beside it because a
// signal emitted before the task first runs is lost, and the completion that removers and stop() await.
struct RemoteNatPmpClient::Task {
    asio::cancellation_signal signal;
    bool cancelRequested = false;
    bool finished = false;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;

    void cancel() {
        if (finished || cancelRequested) return;
        cancelRequested = true;
        signal.emit(asio::cancellation_type::terminal);
    }
    void finish() {
        finished = true;
        for (const auto& waiter : waiters) waiter->setValue({});
        waiters.clear();
    }
};

namespace {

constexpr std::string_view kDirection = "natMap";

struct Reading {
    std::string address;
    std::uint16_t port = 0;
    bool qualifies = false;
};

std::optional<std::uint16_t> port16(const std::string& text) {
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What the client takes from a candidate text: none when it cannot be read or has no 16-bit port.
std::optional<Reading> readCandidate(std::string_view text) {
    const auto record = WebRTCIceDiagnostics::candidate(text, kDirection, std::nullopt);
    if (!record) return std::nullopt;
    const auto field = [&record](const char* name) {
        const auto found = record->fields.find(name);
        return found == record->fields.end() ? std::string() : found->second;
    };
    const auto port = field("port").empty() ? std::nullopt : port16(field("port"));
    if (!port) return std::nullopt;
    Reading reading{field("address"), *port, false};
    reading.qualifies =
        *port != 0 && RemoteNatPortMapPolicy::shouldMap(reading.address, field("protocol"), field("candidateType"));
    return reading;
}

std::vector<std::string_view> whiteSpaceTokens(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(space, at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(text.find_first_of(space, start), text.size());
        tokens.push_back(text.substr(start, end - start));
        at = end;
    }
    return tokens;
}

// The peer's callback is outside code: nothing it throws reaches the client's callers.
void deliver(const RemoteNatPmpClient::Publish& publish, const RemoteICECandidate& candidate) noexcept {
    try {
        if (publish) publish(candidate);
    } catch (...) {
    }
}

asio::awaitable<std::optional<RemoteNatPmpClient::Bytes>> exchangeOnSocket(RemoteNatPmpClient::Bytes request,
                                                                            std::string gateway,
                                                                            asio::any_io_executor io,
                                                                            asio::any_io_executor blocking,
                                                                            core::Clock* clock, std::uint16_t port) {
    const std::shared_ptr<RemoteUdpSocket> socket = RemoteUdpSocket::bind(0, io, blocking, *clock);
    std::optional<RemoteNatPmpClient::Bytes> reply;
    std::exception_ptr failure;
    try {
        for (int attempt = 0; attempt < RemoteNatPmpClient::exchangeTries && !reply; ++attempt) {
            co_await socket->send(request, gateway, port);
            auto datagram = co_await socket->receive(RemoteNatPmpClient::replyWaitMs);
            // Anyone may send to the port; only the gateway's own answer counts.
            if (datagram && datagram->host == gateway && datagram->port == port) reply = std::move(datagram->payload);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    socket->close();
    if (failure) std::rethrow_exception(failure);
    co_return reply;
}

}  // namespace

RemoteNatPmpClient::RemoteNatPmpClient(asio::any_io_executor pool, asio::any_io_executor blocking, core::Clock& clock,
                                       Collaborators collaborators, std::filesystem::path journalURL)
    : core::Actor(pool),
      clock_(&clock),
      exchange_(std::move(collaborators.exchange)),
      gateway_(std::move(collaborators.gateway)),
      sleep_(std::move(collaborators.sleep)),
      journalURL_(std::move(journalURL)) {
    if (!exchange_) {
        exchange_ = [io = pool, blocking, clock = clock_](Bytes request, std::string gateway) {
            return exchangeWithGateway(std::move(request), std::move(gateway), io, blocking, *clock);
        };
    }
    if (!gateway_) {
        gateway_ = [](const std::string& hostAddress) { return defaultGateway(hostAddress); };
    }
    if (!sleep_) {
        sleep_ = [clock = clock_](core::Duration d) { return core::sleep(*clock, d, core::TimeBase::continuous); };
    }
}

RemoteNatPmpClient::~RemoteNatPmpClient() = default;

std::filesystem::path RemoteNatPmpClient::defaultJournalURL() { return WebRTCIceDiagnosticJournal::defaultURL(); }

core::Duration RemoteNatPmpClient::renewalInterval(std::uint32_t lifetimeSeconds) {
    if (lifetimeSeconds >= requestedLifetimeSeconds) return 60s;
    return std::chrono::seconds(std::max<std::uint32_t>(lifetimeSeconds / 2, 1));
}

core::Duration RemoteNatPmpClient::retryDelay(int failures) {
    if (failures <= 1) return 15s;
    if (failures == 2) return 30s;
    return 60s;
}

std::optional<RemoteICECandidate> RemoteNatPmpClient::mappedCandidate(const RemoteICECandidate& host,
                                                                      std::string_view address,
                                                                      const RemoteNatPmpMapping& mapping) {
    if (!RemoteNatPortMapPolicy::isPublicIPv4(address)) return std::nullopt;
    const auto reading = readCandidate(host.candidate);
    if (!reading || reading->port != mapping.internalPort || !reading->qualifies) return std::nullopt;

    const std::string internal = std::to_string(mapping.internalPort);
    std::string text = "candidate:natpmp" + internal + " 1 udp 1694498815 " + std::string(address) + " " +
                       std::to_string(mapping.externalPort) + " typ srflx raddr " + reading->address + " rport " + internal;
    const auto tokens = whiteSpaceTokens(host.candidate);
    const auto ufrag = std::find(tokens.begin(), tokens.end(), "ufrag");
    if (ufrag != tokens.end() && ufrag + 1 != tokens.end()) text += " ufrag " + std::string(*(ufrag + 1));
    return RemoteICECandidate{std::move(text), host.sdpMid, host.sdpMLineIndex};
}

asio::awaitable<std::optional<RemoteNatPmpClient::Bytes>> RemoteNatPmpClient::exchangeWithGateway(
    Bytes request, std::string gateway, asio::any_io_executor io, asio::any_io_executor blocking, core::Clock& clock,
    std::uint16_t port) {
    // The socket waits must end whatever happens to the caller, so the socket is always closed.
    const asio::any_io_executor strand = asio::make_strand(io);
    co_return co_await core::shielded(
        strand, exchangeOnSocket(std::move(request), std::move(gateway), io, std::move(blocking), &clock, port));
}

std::optional<std::string> RemoteNatPmpClient::defaultGateway(const std::string& hostAddress,
                                                              const platform::DefaultRouteSource& routes) {
    const auto route = routes.defaultRoute();
    if (!route) return std::nullopt;
    for (const std::string& address : routes.ipv4Addresses(route->interfaceName)) {
        if (address == hostAddress) return route->gateway;
    }
    return std::nullopt;
}

std::optional<std::string> RemoteNatPmpClient::defaultGateway(const std::string& hostAddress) {
    return defaultGateway(hostAddress, platform::SystemDefaultRouteSource::shared());
}

RemoteNatPmpClient::Lease* RemoteNatPmpClient::current(std::uint16_t port, const std::string& id) {
    const auto found = leases_.find(port);
    return found == leases_.end() || found->second.id != id ? nullptr : &found->second;
}

asio::awaitable<void> RemoteNatPmpClient::mapHostCandidate(RemoteICECandidate candidate, Publish publish) {
    return onStrand([self = shared_from_this(), candidate = std::move(candidate),
                     publish = std::move(publish)]() -> asio::awaitable<void> {
        try {
            self->map(candidate, publish);
        } catch (...) {
            // A collaborator that throws leaves no lease behind, and the caller hears nothing.
        }
        co_return;
    });
}

void RemoteNatPmpClient::map(const RemoteICECandidate& candidate, const Publish& publish) {
    if (stopped_) return;
    const auto reading = readCandidate(candidate.candidate);
    if (!reading || !reading->qualifies) return;
    const std::uint16_t port = reading->port;

    if (const auto found = leases_.find(port); found != leases_.end()) {
        // The running loop goes on; it publishes from the new candidate from its next pass.
        Lease& lease = found->second;
        lease.candidate = candidate;
        if (lease.retiring || !lease.mapping || !lease.publicAddress) return;
        auto mapped = mappedCandidate(lease.candidate, *lease.publicAddress, *lease.mapping);
        if (mapped && mapped != lease.lastPublished) {
            lease.lastPublished = mapped;
            deliver(publish, *mapped);
        }
        return;
    }
    if (leases_.size() >= maximumLeases) return;
    auto gateway = gateway_(reading->address);
    if (!gateway) return;

    Lease fresh;
    fresh.id = core::Uuid::random().upperText();
    fresh.gateway = std::move(*gateway);
    fresh.candidate = candidate;
    fresh.publish = publish;
    Lease& lease = leases_.emplace(port, std::move(fresh)).first->second;
    startMaintenance(port, lease);
}

void RemoteNatPmpClient::startMaintenance(std::uint16_t port, Lease& lease) {
    auto task = std::make_shared<Task>();
    lease.task = task;
    asio::co_spawn(strand(), runMaintenance(weak_from_this(), port, lease.id, lease.publish, task),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) { task->finish(); }));
}

asio::awaitable<void> RemoteNatPmpClient::runMaintenance(std::weak_ptr<RemoteNatPmpClient> client, std::uint16_t port,
                                                         std::string id, Publish publish, std::shared_ptr<Task> task) {
    // The loop holds the client from its start to its end; a client released before that is not revived.
    const std::shared_ptr<RemoteNatPmpClient> self = client.lock();
    if (!self) co_return;
    try {
        co_await self->maintain(port, std::move(id), std::move(publish), std::move(task));
    } catch (...) {
        // Only a cancellation leaves maintain early; either way the lease's loop has ended.
    }
}

asio::awaitable<void> RemoteNatPmpClient::maintain(std::uint16_t port, std::string id, Publish publish,
                                                   std::shared_ptr<Task> task) {
    int failures = 0;
    const auto ended = [&] { return task->cancelRequested || stopped_ || current(port, id) == nullptr; };
    while (!task->cancelRequested) {
        if (stopped_ || current(port, id) == nullptr) co_return;

        bool failed = false;
        std::exception_ptr failure;  // none while failed: no usable reply
        std::optional<core::Duration> renewal;
        try {
            const std::string gateway = current(port, id)->gateway;
            const std::optional<Bytes> addressReply = co_await exchange_(RemoteNatPmp::publicAddressRequest(), gateway);
            if (ended()) co_return;
            const auto address = addressReply ? RemoteNatPmp::parsePublicAddressResponse(*addressReply) : std::nullopt;
            if (!address) {
                failed = true;
            } else {
                const Lease* lease = current(port, id);
                const std::optional<std::uint16_t> lastExternal =
                    lease->mapping ? std::optional<std::uint16_t>(lease->mapping->externalPort) : std::nullopt;
                const std::optional<Bytes> mapReply = co_await exchange_(
                    RemoteNatPmp::mapRequest(port, requestedLifetimeSeconds, lastExternal), lease->gateway);
                const auto mapping = mapReply ? RemoteNatPmp::parseMapResponse(*mapReply) : std::nullopt;
                if (!mapping || mapping->internalPort != port) {
                    failed = true;
                } else {
                    Lease* stored = current(port, id);
                    if (stored == nullptr) co_return;
                    stored->mapping = *mapping;
                    stored->publicAddress = *address;
                    if (task->cancelRequested || stopped_) co_return;
                    if (auto mapped = mappedCandidate(stored->candidate, *address, *mapping)) {
                        if (mapped != stored->lastPublished) {
                            stored->lastPublished = mapped;
                            deliver(publish, *mapped);
                        }
                        record(port, "candidatePublished", mapping->externalPort);
                    }
                    renewal = renewalInterval(mapping->lifetimeSeconds);
                }
            }
        } catch (...) {
            failed = true;
            failure = std::current_exception();
        }

        if (!failed) {
            try {
                co_await sleep_(*renewal);
            } catch (...) {
                failed = true;
                failure = std::current_exception();
            }
            if (!failed) {
                failures = 0;
                continue;
            }
            // A renewal wait that broke for another reason than cancellation counts as a failed pass.
            failures = 0;
        }

        if (failure && core::isCancellation(failure)) co_return;
        if (ended()) co_return;
        record(port, "unavailable", std::nullopt);
        failures = std::min(failures + 1, 3);
        bool slept = true;
        try {
            co_await sleep_(retryDelay(failures));
        } catch (...) {
            slept = false;
        }
        if (!slept) co_return;
    }
}

void RemoteNatPmpClient::resumeLease(std::uint16_t port, Lease& lease) {
    lease.retiring = false;
    startMaintenance(port, lease);
}

asio::awaitable<void> RemoteNatPmpClient::waitForEnd(std::shared_ptr<Task> task) {
    if (task->finished) co_return;
    auto waiter = std::make_shared<core::Promise<std::monostate>>();
    task->waiters.push_back(waiter);
    (void)co_await waiter->get();
}

asio::awaitable<void> RemoteNatPmpClient::sendDeletion(std::uint16_t internalPort, std::uint16_t externalPort,
                                                       std::string gateway) {
    try {
        (void)co_await exchange_(RemoteNatPmp::mapRequest(internalPort, 0, externalPort), std::move(gateway));
    } catch (...) {
        // The gateway drops the mapping by itself once its lifetime ends.
    }
}

asio::awaitable<void> RemoteNatPmpClient::removeHostCandidate(RemoteICECandidate candidate) {
    return onStrand([self = shared_from_this(), candidate = std::move(candidate)]() -> asio::awaitable<void> {
        co_await self->retire(candidate);
    });
}

asio::awaitable<void> RemoteNatPmpClient::retire(RemoteICECandidate candidate) {
    if (stopped_) co_return;
    const auto reading = readCandidate(candidate.candidate);
    if (!reading) co_return;
    const std::uint16_t port = reading->port;
    const auto found = leases_.find(port);
    if (found == leases_.end() || found->second.candidate != candidate) co_return;

    Lease& lease = found->second;
    lease.retiring = true;
    const std::string id = lease.id;
    if (const std::shared_ptr<Task> task = lease.task) {
        task->cancel();
        co_await waitForEnd(task);
    }

    Lease* stored = current(port, id);
    if (stopped_ || stored == nullptr) co_return;
    if (stored->candidate != candidate) {
        resumeLease(port, *stored);
        co_return;
    }
    if (stored->mapping) {
        co_await sendDeletion(port, stored->mapping->externalPort, stored->gateway);
        stored = current(port, id);
        if (stopped_ || stored == nullptr) co_return;
    }
    if (stored->candidate == candidate) {
        leases_.erase(port);
    } else {
        stored->mapping.reset();
        stored->lastPublished.reset();
        resumeLease(port, *stored);
    }
}

asio::awaitable<void> RemoteNatPmpClient::stop() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->stopHere(); });
}

asio::awaitable<void> RemoteNatPmpClient::stopHere() {
    stopped_ = true;
    std::vector<std::shared_ptr<Task>> tasks;
    for (auto& [port, lease] : leases_) {
        if (lease.task) {
            lease.task->cancel();
            tasks.push_back(lease.task);
        }
    }
    for (const auto& task : tasks) co_await waitForEnd(task);

    std::map<std::uint16_t, Lease> taken = std::exchange(leases_, {});
    for (const auto& [port, lease] : taken) {
        if (lease.mapping) co_await sendDeletion(lease.mapping->internalPort, lease.mapping->externalPort, lease.gateway);
    }
}

void RemoteNatPmpClient::record(std::uint16_t port, std::string_view phase,
                                std::optional<std::uint16_t> externalPort) const {
    try {
        WebRTCIceDiagnosticRecord entry{"natMap", {{"internalPort", std::to_string(port)}, {"phase", std::string(phase)}}};
        if (externalPort) entry.fields.emplace("externalPort", std::to_string(*externalPort));
        const double timestamp = std::chrono::duration<double>(clock_->wall().time_since_epoch()).count();
        const double uptime = std::chrono::duration<double>(clock_->uptime().time_since_epoch()).count();
        (void)WebRTCIceDiagnosticJournal(journalURL_, WebRTCIceDiagnosticJournal::kMaximumBytes)
            .append(entry, "host", "nat-pmp", timestamp, uptime);
    } catch (...) {
        // A record never fails the loop.
    }
}

}  // namespace lumorra::webrtc
