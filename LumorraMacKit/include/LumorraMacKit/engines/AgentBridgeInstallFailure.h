#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Why a bridge or agent program install failed. code() "AgentBridgeInstallFailure.<case>";
// description() the case name, so a method's derived error code is
// "<method>_failed:AgentBridgeInstallFailure.<case>".
class AgentBridgeInstallFailure : public core::Error {
public:
    enum class Case {
        processFailed,
        programFailed,
        piNodeRequired,
        piNpmRequired,
        invalidInstallerURL,
        invalidInstallerResponse,
        installerTooLarge,
        downloadFailed,
        authenticationRequired,
        processLaunchFailed,
        connectionTimedOut,
        restartNotConfirmed,
        programNotFound,
        cancelled,
        backgroundNotAllowed,
        runtimeMissing,
        configWriteDenied,
        diskFull,
        configWriteFailed,
    };

    // A case without payload; processFailed and programFailed have their own makers.
    explicit AgentBridgeInstallFailure(Case which);
    static AgentBridgeInstallFailure processFailed(std::int32_t exitCode, std::string message);
    static AgentBridgeInstallFailure programFailed(std::int32_t exitCode);

    Case which() const noexcept { return case_; }
    // The exit code of processFailed and programFailed, else 0.
    std::int32_t exitCode() const noexcept { return exitCode_; }
    // The message of processFailed, else empty.
    const std::string& message() const noexcept { return message_; }

    static std::string_view caseName(Case which) noexcept;
    std::string typeName() const override { return "AgentBridgeInstallFailure"; }
    std::string description() const override { return std::string(caseName(case_)); }

    friend bool operator==(const AgentBridgeInstallFailure& a, const AgentBridgeInstallFailure& b) noexcept {
        return a.case_ == b.case_ && a.exitCode_ == b.exitCode_ && a.message_ == b.message_;
    }

private:
    AgentBridgeInstallFailure(Case which, std::int32_t exitCode, std::string message);

    Case case_;
    std::int32_t exitCode_ = 0;
    std::string message_;
};

}  // namespace lumorra::mackit
