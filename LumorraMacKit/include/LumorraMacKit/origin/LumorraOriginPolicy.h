#pragma once

#include <set>
#include <string>

namespace lumorra::mackit {

// Which hosts are the service origin and which keys may prove it. A value, so tests bring their own.
struct LumorraOriginPolicy {
    // The API host and the bridge relay host: lowercase, without a trailing dot.
    std::set<std::string> hosts;
    // SHA-256 of the whole DER SubjectPublicKeyInfo of a certificate, 64 lowercase hex digits. An empty
    // set matches nothing: every connection to a host above is refused.
    std::set<std::string> pins;

    bool operator==(const LumorraOriginPolicy&) const = default;

    // The deployment's policy, built once.
    static const LumorraOriginPolicy& production();
    // The host of the primary control-plane URL; also the host of the origin-identity endpoint.
    static const std::string& apiHost();
    static const std::string& relayHost();
};

}  // namespace lumorra::mackit
