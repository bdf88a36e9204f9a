#pragma once

#include "LumorraRemoteProtocol/nat/RemoteNatProfile.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchDatagram.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchEvent.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPayload.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The state of one punch attempt: the payload we announce, the datagrams we send towards the peer's
// payload, and the handling of what arrives on the punch sockets. Its owner serialises calls.
class RemoteNatPunchExchange {
public:
    // `token` is ours: 16 random bytes.
    RemoteNatPunchExchange(std::string generation, RemoteNatProfile profile, std::vector<std::uint16_t> extraMappedPorts,
                           std::vector<std::uint8_t> token);

    const std::string& generation() const noexcept { return generation_; }
    const RemoteNatProfile& profile() const noexcept { return profile_; }
    const std::vector<std::uint16_t>& extraMappedPorts() const noexcept { return extraMappedPorts_; }
    const std::vector<std::uint8_t>& token() const noexcept { return token_; }
    // The latest reply that carried our token.
    const std::optional<RemoteNatPunchDatagram>& established() const noexcept { return established_; }
    // The source of the latest request that carried the peer's token.
    const std::optional<std::string>& observedHost() const noexcept { return observedHost_; }
    const std::optional<std::uint16_t>& observedPort() const noexcept { return observedPort_; }

    // Our payload: the token in lower-case hex and the current observation.
    RemoteNatPunchPayload payload() const;

    static std::string hex(std::span<const std::uint8_t> bytes);

    // Whether a planned datagram may go to `host`: a dotted-quad public IPv4 address only. A peer's
    // payload chooses the address, so names (a DNS lookup of its choosing) and loopback, private,
    // shared, link-local, multicast and reserved ranges are never sent to.
    static bool isPunchTarget(std::string_view host) noexcept;

    // Keeps the token of a peer payload of this generation (exact text); other payloads change nothing.
    void acceptRemote(const RemoteNatPunchPayload& remote);

    // One request carrying our token per planned target, all to the remote profile's address; the peer's
    // observed port comes behind its extra ports. Nothing for a payload of another generation.
    std::vector<RemoteNatPunchDatagram> datagramsToSend(const RemoteNatPunchPayload& remote) const;

    // Every request is answered with its own token. Only one carrying the peer's token (see acceptRemote)
    // is recorded as the observed endpoint: anyone can send 20 bytes. A reply with our token, from any
    // source, replaces `established`. Anything else is ignored.
    RemoteNatPunchEvent handleIncoming(std::span<const std::uint8_t> datagram, const std::string& host,
                                       std::uint16_t port);

    bool operator==(const RemoteNatPunchExchange&) const = default;

private:
    std::string generation_;
    RemoteNatProfile profile_;
    std::vector<std::uint16_t> extraMappedPorts_;
    std::vector<std::uint8_t> token_;
    std::optional<RemoteNatPunchDatagram> established_;
    std::optional<std::string> observedHost_;
    std::optional<std::uint16_t> observedPort_;
    // The token of the latest peer payload of this generation; absent before one, or when its token
    // is not 32 hexadecimal digits.
    std::optional<std::vector<std::uint8_t>> remoteToken_;
};

}  // namespace lumorra::protocol
