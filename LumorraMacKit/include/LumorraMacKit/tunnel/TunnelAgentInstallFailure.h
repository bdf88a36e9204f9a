#pragma once

#include "LumorraMacKit/bridges/AgentCloudError.h"

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Why a tunnel install failed. code() "TunnelAgentInstallFailure.<case>"; description() the bare case name,
// so a method's derived code is "<method>_failed:TunnelAgentInstallFailure.<case>".
class TunnelAgentInstallFailure : public core::Error {
public:
    enum class Case {
        pluginInstallFailed,
        provisionCommandFailed,
        launchctlFailed,
        cloudFailed,
        executableNotFound,
        bundledArtifactMissing,
        invalidBundledManifest,
        invalidRuntimePath,
        runtimeHashMismatch,
        provisioningFileFailed,
        pluginInstallationUnconfirmed,
        provisioningRejected,
        providerUnavailable,
        nonLoopbackProvider,
        configWriteFailed,
        readinessTimedOut,
        processFailed,
        incompatibleRuntime,
        cancelled,
        pluginUnsupported,
        appLocationNotInstallable,
    };

    // A case without payload; the four with one have their own makers.
    explicit TunnelAgentInstallFailure(Case which);
    static TunnelAgentInstallFailure pluginInstallFailed(std::int32_t exitCode);
    static TunnelAgentInstallFailure provisionCommandFailed(std::int32_t exitCode);
    static TunnelAgentInstallFailure launchctlFailed(std::int32_t exitCode);
    static TunnelAgentInstallFailure cloudFailed(AgentCloudError error);

    Case which() const noexcept { return case_; }
    // The exit code of the first three cases, else 0.
    std::int32_t exitCode() const noexcept { return exitCode_; }
    // The payload of cloudFailed.
    const std::optional<AgentCloudError>& cloudError() const noexcept { return cloudError_; }

    static std::string_view caseName(Case which) noexcept;
    std::string typeName() const override { return "TunnelAgentInstallFailure"; }
    std::string description() const override { return std::string(caseName(case_)); }

    friend bool operator==(const TunnelAgentInstallFailure& a, const TunnelAgentInstallFailure& b) noexcept {
        return a.case_ == b.case_ && a.exitCode_ == b.exitCode_ && a.cloudError_ == b.cloudError_;
    }

private:
    TunnelAgentInstallFailure(Case which, std::int32_t exitCode, std::optional<AgentCloudError> cloudError);

    Case case_;
    std::int32_t exitCode_ = 0;
    std::optional<AgentCloudError> cloudError_;
};

}  // namespace lumorra::mackit
