#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::network {

enum class NetworkPeerFault {
    closed,       // the peer or the stream is closed; text() is the reason
    refused,      // the remote side refused a stream; text() is its error code
    openTimeout,  // no answer to a stream open in time
    notReady,     // the peer is not ready, or this side may not open streams
    streamLimit,  // the stream limit is reached
};

// The error of peer and stream operations: code() "NetworkPeerError.<case>", description()
// "<case>(<text>)". Equal when case and text are.
class NetworkPeerError : public core::CaseError<NetworkPeerError, NetworkPeerFault> {
public:
    using Kind = NetworkPeerFault;
    static constexpr std::string_view kTypeName = "NetworkPeerError";
    static std::string_view caseName(Kind kind) noexcept;

    static NetworkPeerError closed(std::string reason) { return NetworkPeerError(Kind::closed, std::move(reason)); }
    static NetworkPeerError refused(std::string error) { return NetworkPeerError(Kind::refused, std::move(error)); }
    static NetworkPeerError openTimeout() { return NetworkPeerError(Kind::openTimeout, {}); }
    static NetworkPeerError notReady() { return NetworkPeerError(Kind::notReady, {}); }
    static NetworkPeerError streamLimit() { return NetworkPeerError(Kind::streamLimit, {}); }

    // The reason of closed, the error of refused; empty otherwise.
    const std::string& text() const noexcept { return detail(); }

    friend bool operator==(const NetworkPeerError& a, const NetworkPeerError& b) {
        return a.kind() == b.kind() && a.text() == b.text();
    }

private:
    NetworkPeerError(Kind kind, std::string text) : CaseError(kind, std::move(text)) {}
};

}  // namespace lumorra::network
