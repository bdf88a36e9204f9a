#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraNetwork/cloud/NetworkControlClientProtocol.h"
#include "LumorraNetwork/cloud/NetworkHTTP.h"
#include "LumorraNetwork/identity/NetworkSigner.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::network {

// The agent's client of the cloud's network API, an actor. It trades a signed challenge for a bearer
// token and keeps it while at least two minutes of it remain (never on disk); with it, it lists the
// account's devices, creates sessions, asks for relay servers and builds the agent WebSocket request.
// Concurrent operations interleave at their network waits; token exchanges are not merged. A 401 on a
// call with the token forgets it (no retry).
class NetworkControlClient final : public NetworkControlClientProtocol, private core::Actor {
public:
    // The cloud's agent-token prefix: two lower-case letters and "_". A placeholder until the service's
    // value is known.
    static constexpr std::string_view agentTokenPrefix = "ln_";
    static constexpr std::int64_t minimumTokenLifetimeMs = 120'000;
    static constexpr core::Duration socketTimeout = std::chrono::seconds(15);

    // `base` is the account's cloud URL. Makes no request.
    NetworkControlClient(std::string base, std::string deviceId, std::shared_ptr<const NetworkSigner> signer,
                         std::shared_ptr<NetworkHTTP> http, core::asio::any_io_executor pool,
                         core::Clock& clock = core::defaultClock());

    using core::Actor::strand;

    core::asio::awaitable<std::string> token() override;
    core::asio::awaitable<void> invalidateToken();
    core::asio::awaitable<std::vector<NetworkPeerInfo>> directory() override;
    core::asio::awaitable<NetworkSessionGrant> createSession(std::string target) override;
    core::asio::awaitable<std::vector<protocol::RemoteICEServer>> relay(std::string sessionId) override;
    // wss (ws for an http base on this machine) to "<base>/api/v1/network/agent", 15 s, with the token as
    // bearer. Nothing is sent.
    core::asio::awaitable<core::WebSocketRequest> agentSocketRequest() override;

    // The session id with everything but Unicode letters, marks and digits, "-" and "_" as %XX of its
    // UTF-8 bytes; nullopt for text that is not UTF-8.
    static std::optional<std::string> escapeSessionId(std::string_view sessionId);
    // `path` (leading "/" dropped) appended to the base URL's path with one "/" between, characters a
    // path cannot carry percent-encoded; nullopt when the base is no absolute URL.
    static std::optional<std::string> endpointURL(std::string_view base, std::string_view path);

private:
    struct CachedToken {
        std::string token;
        std::int64_t expiresAt = 0;
    };

    core::asio::awaitable<std::vector<std::uint8_t>> call(std::string method, std::string path,
                                                         std::optional<std::string> bearer,
                                                         std::optional<nlohmann::json> body);
    core::asio::awaitable<std::vector<std::uint8_t>> callWithToken(std::string method, std::string path,
                                                                  std::optional<nlohmann::json> body);
    core::asio::awaitable<std::string> tokenHere();
    std::int64_t nowMs() const;

    std::string base_;
    std::string deviceId_;
    std::shared_ptr<const NetworkSigner> signer_;
    std::shared_ptr<NetworkHTTP> http_;
    core::Clock& clock_;
    std::optional<CachedToken> cached_;
};

}  // namespace lumorra::network
