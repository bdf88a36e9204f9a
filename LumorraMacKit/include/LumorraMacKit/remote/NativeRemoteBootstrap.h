#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// The outcome of one enrolment request: "online" with the credential's host id once the Mac is linked to
// the account, "linking" without one while the user has not approved yet.
struct NativeRemoteBootstrap {
    std::string phase;
    std::optional<std::string> hostId;

    static NativeRemoteBootstrap online(std::string hostId) { return {"online", std::move(hostId)}; }
    static NativeRemoteBootstrap linking() { return {"linking", std::nullopt}; }

    bool operator==(const NativeRemoteBootstrap&) const = default;
};

}  // namespace lumorra::mackit
