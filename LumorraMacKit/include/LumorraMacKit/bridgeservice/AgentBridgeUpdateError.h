#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class AgentBridgeUpdateErrorCase {
    unavailable,  // a precondition of a runtime update's prepare or activate does not hold
    unconfirmed,  // declared for the method layer; the manager never raises it
};

// A refused runtime update of a bridge; it carries no message text. code()
// "AgentBridgeUpdateError.<case>", description() the case name.
class AgentBridgeUpdateError : public core::CaseError<AgentBridgeUpdateError, AgentBridgeUpdateErrorCase> {
public:
    using Case = AgentBridgeUpdateErrorCase;
    static constexpr std::string_view kTypeName = "AgentBridgeUpdateError";
    static std::string_view caseName(Case which) noexcept;

    explicit AgentBridgeUpdateError(Case which) : CaseError(which, {}) {}
    Case which() const noexcept { return kind(); }
    std::string description() const override { return std::string(caseName(kind())); }
};

}  // namespace lumorra::mackit
