#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::mackit {

namespace {

using Case = TunnelAgentInstallFailure::Case;

constexpr core::EnumTexts<Case, 21> kNames{{
    {Case::pluginInstallFailed, "pluginInstallFailed"},
    {Case::provisionCommandFailed, "provisionCommandFailed"},
    {Case::launchctlFailed, "launchctlFailed"},
    {Case::cloudFailed, "cloudFailed"},
    {Case::executableNotFound, "executableNotFound"},
    {Case::bundledArtifactMissing, "bundledArtifactMissing"},
    {Case::invalidBundledManifest, "invalidBundledManifest"},
    {Case::invalidRuntimePath, "invalidRuntimePath"},
    {Case::runtimeHashMismatch, "runtimeHashMismatch"},
    {Case::provisioningFileFailed, "provisioningFileFailed"},
    {Case::pluginInstallationUnconfirmed, "pluginInstallationUnconfirmed"},
    {Case::provisioningRejected, "provisioningRejected"},
    {Case::providerUnavailable, "providerUnavailable"},
    {Case::nonLoopbackProvider, "nonLoopbackProvider"},
    {Case::configWriteFailed, "configWriteFailed"},
    {Case::readinessTimedOut, "readinessTimedOut"},
    {Case::processFailed, "processFailed"},
    {Case::incompatibleRuntime, "incompatibleRuntime"},
    {Case::cancelled, "cancelled"},
    {Case::pluginUnsupported, "pluginUnsupported"},
    {Case::appLocationNotInstallable, "appLocationNotInstallable"},
}};

std::string codeOf(Case which) {
    std::string code("TunnelAgentInstallFailure.");
    code.append(core::textOf(kNames, which));
    return code;
}

std::string detailOf(Case which, std::int32_t exitCode, const std::optional<AgentCloudError>& cloudError) {
    std::string detail(core::textOf(kNames, which));
    if (cloudError) {
        detail.append("(").append(cloudError->code()).append(")");
    } else if (which == Case::pluginInstallFailed || which == Case::provisionCommandFailed ||
               which == Case::launchctlFailed) {
        detail.append("(exitCode: ").append(std::to_string(exitCode)).append(")");
    }
    return detail;
}

}  // namespace

TunnelAgentInstallFailure::TunnelAgentInstallFailure(Case which) : TunnelAgentInstallFailure(which, 0, std::nullopt) {}

TunnelAgentInstallFailure::TunnelAgentInstallFailure(Case which, std::int32_t exitCode,
                                                     std::optional<AgentCloudError> cloudError)
    : Error(codeOf(which), detailOf(which, exitCode, cloudError)),
      case_(which),
      exitCode_(exitCode),
      cloudError_(std::move(cloudError)) {}

TunnelAgentInstallFailure TunnelAgentInstallFailure::pluginInstallFailed(std::int32_t exitCode) {
    return TunnelAgentInstallFailure(Case::pluginInstallFailed, exitCode, std::nullopt);
}

TunnelAgentInstallFailure TunnelAgentInstallFailure::provisionCommandFailed(std::int32_t exitCode) {
    return TunnelAgentInstallFailure(Case::provisionCommandFailed, exitCode, std::nullopt);
}

TunnelAgentInstallFailure TunnelAgentInstallFailure::launchctlFailed(std::int32_t exitCode) {
    return TunnelAgentInstallFailure(Case::launchctlFailed, exitCode, std::nullopt);
}

TunnelAgentInstallFailure TunnelAgentInstallFailure::cloudFailed(AgentCloudError error) {
    return TunnelAgentInstallFailure(Case::cloudFailed, 0, std::move(error));
}

std::string_view TunnelAgentInstallFailure::caseName(Case which) noexcept { return core::textOf(kNames, which); }

}  // namespace lumorra::mackit
