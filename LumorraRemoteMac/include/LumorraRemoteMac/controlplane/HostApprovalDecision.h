#pragma once

#include <optional>
#include <string_view>

namespace lumorra::host {

// The user's answer to a pending approval.
enum class HostApprovalDecision { allowOnce, alwaysAllow, deny };

// "allow_once", "always_allow", "deny"; any other text is no decision.
std::string_view toWireText(HostApprovalDecision decision) noexcept;
std::optional<HostApprovalDecision> hostApprovalDecisionFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::host
