#pragma once

#include <string_view>

namespace lumorra::mackit {

// A step of a tunnel install, reported as "tunnel.progress" {"mode", "step"}.
enum class TunnelAgentTransactionStep {
    verifyingExecutable,
    installingProgram,
    contactingCloud,
    selectingProvider,
    installingPlugin,
    writingConfiguration,
    restartingGateway,
    installingRuntime,
    writingService,
    startingService,
    verifyingConnection,
};

// The wire text: the case name.
std::string_view rawValue(TunnelAgentTransactionStep step) noexcept;

}  // namespace lumorra::mackit
