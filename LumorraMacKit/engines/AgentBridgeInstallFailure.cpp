#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::mackit {

namespace {

using Case = AgentBridgeInstallFailure::Case;

constexpr core::EnumTexts<Case, 19> kNames{{
    {Case::processFailed, "processFailed"},
    {Case::programFailed, "programFailed"},
    {Case::piNodeRequired, "piNodeRequired"},
    {Case::piNpmRequired, "piNpmRequired"},
    {Case::invalidInstallerURL, "invalidInstallerURL"},
    {Case::invalidInstallerResponse, "invalidInstallerResponse"},
    {Case::installerTooLarge, "installerTooLarge"},
    {Case::downloadFailed, "downloadFailed"},
    {Case::authenticationRequired, "authenticationRequired"},
    {Case::processLaunchFailed, "processLaunchFailed"},
    {Case::connectionTimedOut, "connectionTimedOut"},
    {Case::restartNotConfirmed, "restartNotConfirmed"},
    {Case::programNotFound, "programNotFound"},
    {Case::cancelled, "cancelled"},
    {Case::backgroundNotAllowed, "backgroundNotAllowed"},
    {Case::runtimeMissing, "runtimeMissing"},
    {Case::configWriteDenied, "configWriteDenied"},
    {Case::diskFull, "diskFull"},
    {Case::configWriteFailed, "configWriteFailed"},
}};

std::string codeOf(Case which) {
    std::string code("AgentBridgeInstallFailure.");
    code.append(core::textOf(kNames, which));
    return code;
}

}  // namespace

AgentBridgeInstallFailure::AgentBridgeInstallFailure(Case which) : AgentBridgeInstallFailure(which, 0, {}) {}

AgentBridgeInstallFailure::AgentBridgeInstallFailure(Case which, std::int32_t exitCode, std::string message)
    : Error(codeOf(which), message), case_(which), exitCode_(exitCode), message_(std::move(message)) {}

AgentBridgeInstallFailure AgentBridgeInstallFailure::processFailed(std::int32_t exitCode, std::string message) {
    return AgentBridgeInstallFailure(Case::processFailed, exitCode, std::move(message));
}

AgentBridgeInstallFailure AgentBridgeInstallFailure::programFailed(std::int32_t exitCode) {
    return AgentBridgeInstallFailure(Case::programFailed, exitCode, {});
}

std::string_view AgentBridgeInstallFailure::caseName(Case which) noexcept { return core::textOf(kNames, which); }

}  // namespace lumorra::mackit
