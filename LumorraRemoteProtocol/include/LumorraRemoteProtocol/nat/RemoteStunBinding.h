#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The STUN Binding exchange over UDP without authentication (RFC 5389): the server endpoint of a "stun:"
// URL, the 20-byte request with no attributes, and the IPv4 mapped address of a success response. Every
// other attribute (FINGERPRINT included) is skipped and IPv6 addresses are not understood. The readers are
// total: anything they do not accept is absent, nothing throws.
struct RemoteStunBinding {
    RemoteStunBinding() = delete;

    static constexpr std::size_t transactionIdLength = 12;

    struct MappedAddress {
        std::string address;  // dotted decimal
        std::uint16_t port = 0;  // never 0

        bool operator==(const MappedAddress&) const = default;
    };

    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;

        bool operator==(const Endpoint&) const = default;
    };

    // The host (in its own case) and port of a plain "stun:host:port" URL, scheme in any case, white space
    // and line breaks around it ignored. Refused: other schemes ("stuns:", TURN), a missing port (there is
    // no default), port 0 or above 65,535, anything after the port, a user part or path ("@", "/"), a
    // further ":" (so every IPv6 literal), and hosts shorter than 3 or longer than 253 bytes.
    static std::optional<Endpoint> udpEndpoint(std::string_view url);

    // Type 0x0001, length 0, the magic cookie, then the identifier; one of another length than
    // transactionIdLength becomes 12 zero bytes.
    static std::vector<std::uint8_t> request(std::span<const std::uint8_t> transactionId);

    // The first MAPPED-ADDRESS or XOR-MAPPED-ADDRESS attribute that holds IPv4 with a non-zero port, from a
    // Binding success response with the cookie and exactly `transactionId`. An attribute whose value runs
    // past the end of the datagram makes the whole answer absent.
    static std::optional<MappedAddress> mappedAddress(std::span<const std::uint8_t> datagram,
                                                      std::span<const std::uint8_t> transactionId);
};

}  // namespace lumorra::protocol
