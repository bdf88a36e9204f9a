#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPmpMapping.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class DefaultRouteSource;
}

namespace lumorra::webrtc {

// Maps the UDP port of every private host candidate on the default gateway with NAT-PMP and hands the
// peer a server-reflexive candidate on the gateway's public address for it. Each port gets one lease
// (at most 16) whose maintenance loop keeps the mapping alive, renewing it and retrying failed passes
// for as long as the lease lives; removing the candidate or stopping the client deletes the mapping.
// Nothing fails a caller: what happened goes to the diagnostic journal as "natMap" records (peer "host",
// generation "nat-pmp").
//
// An actor: all state lives on its strand. Create it with make_shared; a maintenance task holds the
// client only weakly until it starts, then for as long as its loop runs.
class RemoteNatPmpClient : public core::Actor, public std::enable_shared_from_this<RemoteNatPmpClient> {
public:
    using Bytes = std::vector<std::uint8_t>;
    // One request to the gateway (dotted quad) and its reply, or none when none came; may fail.
    using Exchange = std::function<core::asio::awaitable<std::optional<Bytes>>(Bytes request, std::string gateway)>;
    // The default gateway for the interface that carries a host address, or none.
    using Gateway = std::function<std::optional<std::string>(const std::string& hostAddress)>;
    // Waits for a duration; fails when the waiting task is cancelled.
    using Sleep = std::function<core::asio::awaitable<void>(core::Duration)>;
    using Publish = std::function<void(const protocol::RemoteICECandidate&)>;

    // Empty collaborators take the defaults: exchangeWithGateway over the client's executors and clock,
    // defaultGateway over the system's route source, and a sleep on the clock's continuous time.
    struct Collaborators {
        Exchange exchange;
        Gateway gateway;
        Sleep sleep;
    };

    static constexpr std::size_t maximumLeases = 16;
    static constexpr std::uint32_t requestedLifetimeSeconds = 120;
    static constexpr std::uint16_t gatewayPort = 5351;
    static constexpr int exchangeTries = 3;
    static constexpr std::int32_t replyWaitMs = 300;

    // The strand runs over `pool`, which also waits for the exchange sockets' readiness; name lookups of
    // the sockets run on `blocking`. Records go to a journal on `journalURL` (capped at 2,097,152 bytes).
    RemoteNatPmpClient(core::asio::any_io_executor pool, core::asio::any_io_executor blocking,
                       core::Clock& clock = core::defaultClock(), Collaborators collaborators = {},
                       std::filesystem::path journalURL = defaultJournalURL());
    ~RemoteNatPmpClient() override;

    // Starts a lease for a private UDP host candidate whose address is on the default route's interface,
    // or, for a port already leased, takes the new candidate and publishes its mapped form at once when
    // that differs from the last one published. Never fails; does nothing once stopped.
    core::asio::awaitable<void> mapHostCandidate(protocol::RemoteICECandidate candidate, Publish publish);
    // Retires the lease of a candidate equal to the one it holds: ends its loop, deletes its mapping on
    // the gateway and drops it. Returns once that is done.
    core::asio::awaitable<void> removeHostCandidate(protocol::RemoteICECandidate candidate);
    // Ends every loop, then deletes the mappings one after another. The client maps nothing afterwards.
    core::asio::awaitable<void> stop();

    // The server-reflexive candidate for a host candidate mapped to `mapping` on public `address`, or
    // none unless the address is public and the candidate is a private UDP host one on the mapped port.
    static std::optional<protocol::RemoteICECandidate> mappedCandidate(const protocol::RemoteICECandidate& host,
                                                                       std::string_view address,
                                                                       const protocol::RemoteNatPmpMapping& mapping);
    // When to renew a mapping granted for `lifetimeSeconds`.
    static core::Duration renewalInterval(std::uint32_t lifetimeSeconds);
    // How long to wait after the `failures`-th failed pass in a row (1 and up).
    static core::Duration retryDelay(int failures);

    // Sends `request` to the gateway's NAT-PMP port from a fresh socket up to three times, each followed
    // by a 300 ms wait, and answers the first datagram from exactly that address and port, or none. The
    // caller's cancellation does not reach it. Socket errors fail it (core::PosixError); the socket is
    // closed on every way out. `port` other than 5351 is for stand-ins of a gateway.
    static core::asio::awaitable<std::optional<Bytes>> exchangeWithGateway(Bytes request, std::string gateway,
                                                                           core::asio::any_io_executor io,
                                                                           core::asio::any_io_executor blocking,
                                                                           core::Clock& clock,
                                                                           std::uint16_t port = gatewayPort);
    // The default route's gateway when `hostAddress` is one of its interface's IPv4 addresses, else none.
    static std::optional<std::string> defaultGateway(const std::string& hostAddress,
                                                     const platform::DefaultRouteSource& routes);
    static std::optional<std::string> defaultGateway(const std::string& hostAddress);

private:
    struct Task;
    struct Lease {
        std::string id;
        std::string gateway;
        protocol::RemoteICECandidate candidate;
        std::optional<protocol::RemoteNatPmpMapping> mapping;
        std::optional<std::string> publicAddress;
        bool retiring = false;
        Publish publish;
        std::optional<protocol::RemoteICECandidate> lastPublished;
        std::shared_ptr<Task> task;
    };

    static std::filesystem::path defaultJournalURL();

    // The lease stored under `port` when it still has `id`.
    Lease* current(std::uint16_t port, const std::string& id);
    void map(const protocol::RemoteICECandidate& candidate, const Publish& publish);
    void startMaintenance(std::uint16_t port, Lease& lease);
    static core::asio::awaitable<void> runMaintenance(std::weak_ptr<RemoteNatPmpClient> client, std::uint16_t port,
                                                      std::string id, Publish publish, std::shared_ptr<Task> task);
    core::asio::awaitable<void> maintain(std::uint16_t port, std::string id, Publish publish,
                                         std::shared_ptr<Task> task);
    void resumeLease(std::uint16_t port, Lease& lease);
    static core::asio::awaitable<void> waitForEnd(std::shared_ptr<Task> task);
    core::asio::awaitable<void> retire(protocol::RemoteICECandidate candidate);
    core::asio::awaitable<void> stopHere();
    // A deletion request; its reply and errors do not matter.
    core::asio::awaitable<void> sendDeletion(std::uint16_t internalPort, std::uint16_t externalPort, std::string gateway);
    void record(std::uint16_t port, std::string_view phase, std::optional<std::uint16_t> externalPort) const;

    core::Clock* clock_;
    Exchange exchange_;
    Gateway gateway_;
    Sleep sleep_;
    std::filesystem::path journalURL_;
    std::map<std::uint16_t, Lease> leases_;
    bool stopped_ = false;
};

}  // namespace lumorra::webrtc
