#pragma once

#include <cstdint>
#include <string_view>

namespace lumorra::mackit {

// What was observed about the remote-host launch agent.
enum class RemoteHostServiceEvidence { running, loaded, missing, blocked, unknown };

// The case name, as log lines write it.
std::string_view remoteHostServiceEvidenceName(RemoteHostServiceEvidence evidence) noexcept;

// From the exit status and output of launchctl's "print": 113 is missing, another failure unknown;
// then the job's own state line (one tab, "state = ") decides: running, any other state loaded, none
// unknown. Never blocked.
RemoteHostServiceEvidence parseRemoteHostServiceEvidence(std::int32_t status, std::string_view output);

}  // namespace lumorra::mackit
