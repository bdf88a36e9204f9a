#include "LumorraMacKit/engines/AgentBridgeServiceError.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::mackit {

namespace {

using Case = AgentBridgeServiceError::Case;

constexpr core::EnumTexts<Case, 10> kNames{{
    {Case::launchctlFailed, "launchctlFailed"},
    {Case::bundledRuntimeMissing, "bundledRuntimeMissing"},
    {Case::insufficientDiskSpace, "insufficientDiskSpace"},
    {Case::invalidManifest, "invalidManifest"},
    {Case::invalidRuntimePath, "invalidRuntimePath"},
    {Case::runtimeHashMismatch, "runtimeHashMismatch"},
    {Case::invalidLocalConfig, "invalidLocalConfig"},
    {Case::lifecycleNotOwned, "lifecycleNotOwned"},
    {Case::transactionMissing, "transactionMissing"},
    {Case::legacyShutdownTimeout, "legacyShutdownTimeout"},
}};

}  // namespace

AgentBridgeServiceError::AgentBridgeServiceError(Case which) : AgentBridgeServiceError(which, 0) {}

AgentBridgeServiceError::AgentBridgeServiceError(Case which, std::int32_t status)
    : CaseError(which, which == Case::launchctlFailed ? std::to_string(status) : std::string()), status_(status) {}

AgentBridgeServiceError AgentBridgeServiceError::launchctlFailed(std::int32_t status) {
    return AgentBridgeServiceError(Case::launchctlFailed, status);
}

std::string_view AgentBridgeServiceError::caseName(Case which) noexcept { return core::textOf(kNames, which); }

std::string AgentBridgeServiceError::description() const {
    // Only the launchctl case has a value to show.
    if (which() == Case::launchctlFailed) return CaseError::description();
    return std::string(caseName(which()));
}

}  // namespace lumorra::mackit
