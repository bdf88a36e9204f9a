#pragma once

#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentEngine.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace lumorra::mackit {

// The progress of a bridge or agent program install.
class AgentBridgeInstallPhase {
public:
    enum class Case {
        failed,
        idle,
        checkingProgram,
        installingProgram,
        requestingAuthorization,
        downloading,
        installing,
        connecting,
        reconnecting,
        verifyingPresence,
    };

    // Every case but failed (std::invalid_argument), which carries its failure.
    explicit AgentBridgeInstallPhase(Case which);
    static AgentBridgeInstallPhase failed(AgentBridgeInstallFailure failure);

    Case which() const noexcept { return case_; }
    const std::optional<AgentBridgeInstallFailure>& failure() const noexcept { return failure_; }

    // The name sent in "bridge.progress" ("failed" for any failure).
    static std::string_view caseName(Case which) noexcept;
    // The data of the "bridge.progress" event: {"engine": <raw value>, "phase": <case name>}.
    nlohmann::json progressData(AgentEngine engine) const;

    friend bool operator==(const AgentBridgeInstallPhase& a, const AgentBridgeInstallPhase& b) noexcept {
        return a.case_ == b.case_ && a.failure_ == b.failure_;
    }

private:
    Case case_;
    std::optional<AgentBridgeInstallFailure> failure_;
};

}  // namespace lumorra::mackit
