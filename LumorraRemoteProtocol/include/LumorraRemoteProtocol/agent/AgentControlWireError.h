#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::protocol {

enum class AgentControlWireErrorKind { invalidAction, badFrame };

// A frame or an action batch of the agent-control wire that is not acceptable. An invalid action
// carries a short code ("count", "coordinate", "text", "key", "wait", "forbidden_shortcut", or an
// unknown kind's own text) in actionCode().
class AgentControlWireError : public core::CaseError<AgentControlWireError, AgentControlWireErrorKind> {
public:
    static constexpr std::string_view kTypeName = "AgentControlWireError";
    static std::string_view caseName(AgentControlWireErrorKind kind) noexcept;

    static AgentControlWireError invalidAction(std::string code) {
        return AgentControlWireError(AgentControlWireErrorKind::invalidAction, std::move(code));
    }
    static AgentControlWireError badFrame() { return AgentControlWireError(AgentControlWireErrorKind::badFrame, {}); }

    const std::string& actionCode() const noexcept { return detail(); }
    bool operator==(const AgentControlWireError& other) const {
        return kind() == other.kind() && detail() == other.detail();
    }

private:
    AgentControlWireError(AgentControlWireErrorKind kind, std::string code) : CaseError(kind, std::move(code)) {}
};

}  // namespace lumorra::protocol
