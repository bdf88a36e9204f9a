#pragma once

#include <optional>

namespace lumorra::protocol::RemoteAgentSessionEvidence {

// Whether a session record registered at `registeredAt` can belong to a process started at
// `processStartedAt` (seconds): both known, finite and above 0, the process not started later.
bool matchesProcess(std::optional<double> registeredAt, std::optional<double> processStartedAt) noexcept;

}  // namespace lumorra::protocol::RemoteAgentSessionEvidence
