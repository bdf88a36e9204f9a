#include "LumorraMacKit/bridges/AgentBridgeServiceError.h"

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

std::string codeOf(Case which) {
    std::string code("AgentBridgeServiceError.");
    code.append(core::textOf(kNames, which));
    return code;
}

}  // namespace

AgentBridgeServiceError::AgentBridgeServiceError(Case which) : AgentBridgeServiceError(which, 0) {}

AgentBridgeServiceError::AgentBridgeServiceError(Case which, std::int32_t status)
    : Error(codeOf(which)), case_(which), status_(status) {}

AgentBridgeServiceError AgentBridgeServiceError::launchctlFailed(std::int32_t status) {
    return AgentBridgeServiceError(Case::launchctlFailed, status);
}

std::string_view AgentBridgeServiceError::caseName(Case which) noexcept { return core::textOf(kNames, which); }

std::string AgentBridgeServiceError::description() const {
    std::string text(caseName(case_));
    if (case_ == Case::launchctlFailed) text.append("(").append(std::to_string(status_)).append(")");
    return text;
}

}  // namespace lumorra::mackit
