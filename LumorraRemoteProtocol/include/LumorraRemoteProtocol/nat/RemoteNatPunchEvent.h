#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// What the owner of a punch exchange does with one received datagram.
struct RemoteNatPunchEvent {
    // Send `data` to host:port at once. `observation` is true when the request carried the peer's token,
    // so the exchange now names host:port as the observed endpoint; any other request is only answered.
    struct SendResponse {
        std::string host;
        std::uint16_t port = 0;
        std::vector<std::uint8_t> data;
        bool observation = false;
        bool operator==(const SendResponse&) const = default;
    };
    // A reply carrying our token came from host:port.
    struct Established {
        std::string host;
        std::uint16_t port = 0;
        bool operator==(const Established&) const = default;
    };
    struct Ignore {
        bool operator==(const Ignore&) const = default;
    };

    std::variant<SendResponse, Established, Ignore> value = Ignore{};

    static RemoteNatPunchEvent sendResponse(std::string host, std::uint16_t port, std::vector<std::uint8_t> data,
                                            bool observation) {
        return {SendResponse{std::move(host), port, std::move(data), observation}};
    }
    static RemoteNatPunchEvent established(std::string host, std::uint16_t port) {
        return {Established{std::move(host), port}};
    }
    static RemoteNatPunchEvent ignore() { return {Ignore{}}; }

    bool operator==(const RemoteNatPunchEvent&) const = default;
};

}  // namespace lumorra::protocol
