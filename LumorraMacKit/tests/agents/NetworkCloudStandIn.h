#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit::testing {

// The cloud as one network agent meets it, on 127.0.0.1 over plain HTTP: the token exchange
// ("/api/v1/network/agent/challenge", then "/token" giving an "ln_" token good for an hour) and the agent
// WebSocket on "/api/v1/network/agent", all on one port. Anything else is answered 404. Runs on a thread of
// its own; the test scripts the most recent socket.
class NetworkCloudStandIn {
public:
    static constexpr const char* token = "ln_standin";

    NetworkCloudStandIn();
    ~NetworkCloudStandIn();
    NetworkCloudStandIn(const NetworkCloudStandIn&) = delete;
    NetworkCloudStandIn& operator=(const NetworkCloudStandIn&) = delete;

    // "http://127.0.0.1:<port>", the account's cloud.
    std::string base() const;

    // A text frame to the most recent socket; dropped when none is open.
    void sendText(std::string text);

    // What the agent's sockets brought, in order.
    std::vector<std::string> received() const;
    // The message at `index` of received(), once it came; nullopt when it has not within `bound`.
    std::optional<std::string> awaitReceived(std::size_t index, std::chrono::milliseconds bound) const;
    // The "Authorization" header of every socket opening.
    std::vector<std::string> socketAuthorizations() const;
    // The codes of the close frames the agent sent.
    std::vector<std::uint16_t> closeCodes() const;
    bool socketOpen() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace lumorra::mackit::testing
