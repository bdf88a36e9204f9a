#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::host {

enum class HostAgentActionFault { outsideDisplay, blockedByIndicator, invalidAction };

// Why one action of an act maps to no events; caseName is the reply code the agent sees.
class HostAgentActionError : public core::CaseError<HostAgentActionError, HostAgentActionFault> {
public:
    using Kind = HostAgentActionFault;
    static constexpr std::string_view kTypeName = "HostAgentActionError";
    // "outside_display", "blocked_by_indicator", "invalid_action".
    static std::string_view caseName(Kind kind) noexcept;

    explicit HostAgentActionError(Kind kind, std::string detail = {});
};

}  // namespace lumorra::host
