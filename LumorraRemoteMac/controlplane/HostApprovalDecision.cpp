#include "LumorraRemoteMac/controlplane/HostApprovalDecision.h"

#include <array>
#include <utility>

namespace lumorra::host {

namespace {

constexpr std::array<std::pair<HostApprovalDecision, std::string_view>, 3> kTexts{{
    {HostApprovalDecision::allowOnce, "allow_once"},
    {HostApprovalDecision::alwaysAllow, "always_allow"},
    {HostApprovalDecision::deny, "deny"},
}};

}  // namespace

std::string_view toWireText(HostApprovalDecision decision) noexcept {
    for (const auto& [value, text] : kTexts) {
        if (value == decision) return text;
    }
    return {};
}

std::optional<HostApprovalDecision> hostApprovalDecisionFromWireText(std::string_view text) noexcept {
    for (const auto& [value, wire] : kTexts) {
        if (wire == text) return value;
    }
    return std::nullopt;
}

}  // namespace lumorra::host
