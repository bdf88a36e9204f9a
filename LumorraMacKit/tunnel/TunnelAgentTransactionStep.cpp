/*
 * Gives each install step a fixed text name, spelled like its enumerator. The switch has no
 * default, so a compiler that warns about unhandled enumerators can point to a newly added step.
 * The empty string is reached only by a value outside the listed cases.
 */
#include "LumorraMacKit/tunnel/TunnelAgentTransactionStep.h"

namespace lumorra::mackit {

std::string_view rawValue(TunnelAgentTransactionStep step) noexcept {
    using Step = TunnelAgentTransactionStep;
    switch (step) {
        case Step::verifyingExecutable: return "verifyingExecutable";
        case Step::installingProgram: return "installingProgram";
        case Step::contactingCloud: return "contactingCloud";
        case Step::selectingProvider: return "selectingProvider";
        case Step::installingPlugin: return "installingPlugin";
        case Step::writingConfiguration: return "writingConfiguration";
        case Step::restartingGateway: return "restartingGateway";
        case Step::installingRuntime: return "installingRuntime";
        case Step::writingService: return "writingService";
        case Step::startingService: return "startingService";
        case Step::verifyingConnection: return "verifyingConnection";
    }
    return "";
}

}  // namespace lumorra::mackit
