/*
 * Chooses the explicit bind over the stored session id and returns the choice only if it is live.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentSessionIdentity.h"

namespace lumorra::protocol::RemoteAgentSessionIdentity {

std::optional<std::string> sessionId(const std::optional<std::string>& explicitBind,
                                     const std::optional<std::string>& stored, const std::set<std::string>& live) {
    // An explicit bind that is not live gives nothing; the stored id is not tried in its place.
    const std::optional<std::string>& candidate = explicitBind ? explicitBind : stored;
    if (candidate && live.contains(*candidate)) return candidate;
    return std::nullopt;
}

}  // namespace lumorra::protocol::RemoteAgentSessionIdentity
