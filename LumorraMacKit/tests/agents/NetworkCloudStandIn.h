#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit::testing {

// The cloud as network agents meet it, on 127.0.0.1 over plain HTTP, all on one port: the token exchange
// ("/api/v1/network/agent/challenge", then "/token" giving the device's "ln_" token good for an hour), the
// agent WebSocket on "/api/v1/network/agent", the device list ("/api/v1/network/devices") and session
// creation ("/api/v1/network/sessions"), which offers the session to the target's socket and from then on
// relays the session's "signal" frames between the two devices' sockets. Anything else is answered 404.
// Runs on a thread of its own; the test scripts the sockets.
class NetworkCloudStandIn {
public:
    // The bearer token the exchange gives `deviceId`.
    static std::string tokenFor(const std::string& deviceId);

    NetworkCloudStandIn();
    ~NetworkCloudStandIn();
    NetworkCloudStandIn(const NetworkCloudStandIn&) = delete;
    NetworkCloudStandIn& operator=(const NetworkCloudStandIn&) = delete;

    // "http://127.0.0.1:<port>", the account's cloud.
    std::string base() const;

    // A device of the account: {"deviceId", "name", "keyId", "publicKey", "keyKind"}, as the device list,
    // a session's target and an offer's source show it.
    void addDevice(nlohmann::json device);

    // A text frame to the most recent socket; dropped when none is open.
    void sendText(std::string text);
    // A text frame to the socket `deviceId` opened last; dropped when it has none open.
    void sendText(const std::string& deviceId, std::string text);

    // What the agent's sockets brought, in order.
    std::vector<std::string> received() const;
    // The message at `index` of received(), once it came; nullopt when it has not within `bound`.
    std::optional<std::string> awaitReceived(std::size_t index, std::chrono::milliseconds bound) const;
    // The "Authorization" header of every socket opening.
    std::vector<std::string> socketAuthorizations() const;
    // The codes of the close frames the agent sent.
    std::vector<std::uint16_t> closeCodes() const;
    bool socketOpen() const;
    bool socketOpen(const std::string& deviceId) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace lumorra::mackit::testing
