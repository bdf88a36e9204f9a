#pragma once

#include <optional>
#include <set>
#include <string>

namespace lumorra::protocol::RemoteAgentSessionIdentity {

// The explicit bind when there is one, else the stored session, and only while `live` holds it: a
// bind that is not live gives none even when the stored session is.
std::optional<std::string> sessionId(const std::optional<std::string>& explicitBind,
                                     const std::optional<std::string>& stored, const std::set<std::string>& live);

}  // namespace lumorra::protocol::RemoteAgentSessionIdentity
