#pragma once

namespace lumorra::mackit {

// The answer to a terminal client's request for consent.
enum class ExecAgentConsent { allowed, denied, unavailable, recentRequest, abandoned };

}  // namespace lumorra::mackit
