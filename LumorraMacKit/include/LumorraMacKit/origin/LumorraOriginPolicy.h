#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Which hosts are the service origin and which keys may prove it. A value, so tests bring their own.
struct LumorraOriginPolicy {
    // The API host, the backup control-plane host and the bridge relay host: lowercase, without a
    // trailing dot. Every host a control-plane request can be sent to must be here.
    std::set<std::string> hosts;
    // SHA-256 of the whole DER SubjectPublicKeyInfo of a certificate, 64 lowercase hex digits. An empty
    // set matches nothing: every connection to a host above is refused.
    std::set<std::string> pins;

    bool operator==(const LumorraOriginPolicy&) const = default;

    // The deployment's policy, built once.
    static const LumorraOriginPolicy& production();
    // The host of the primary control-plane URL; also the host of the origin-identity endpoint.
    static const std::string& apiHost();
    static const std::string& backupHost();
    static const std::string& relayHost();

    // This policy with the host of each URL added (an override endpoint is held to the same pins).
    LumorraOriginPolicy covering(const std::vector<std::string>& urls) const;
    // The host of an absolute URL as the trust normalises it; none without one.
    static std::optional<std::string> hostOf(std::string_view url);
};

}  // namespace lumorra::mackit
