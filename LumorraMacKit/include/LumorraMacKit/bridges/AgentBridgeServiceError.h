#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// A failure of the bridge service manager. code() "AgentBridgeServiceError.<case>"; description()
// the case name, "launchctlFailed(<status>)" for a launchctl status.
class AgentBridgeServiceError : public core::Error {
public:
    enum class Case {
        launchctlFailed,
        bundledRuntimeMissing,
        insufficientDiskSpace,
        invalidManifest,
        invalidRuntimePath,
        runtimeHashMismatch,
        invalidLocalConfig,
        lifecycleNotOwned,
        transactionMissing,
        legacyShutdownTimeout,
    };

    // Every case but launchctlFailed, which carries its status.
    explicit AgentBridgeServiceError(Case which);
    static AgentBridgeServiceError launchctlFailed(std::int32_t status);

    Case which() const noexcept { return case_; }
    // The status of launchctlFailed, else 0.
    std::int32_t status() const noexcept { return status_; }

    static std::string_view caseName(Case which) noexcept;
    std::string typeName() const override { return "AgentBridgeServiceError"; }
    std::string description() const override;

    friend bool operator==(const AgentBridgeServiceError& a, const AgentBridgeServiceError& b) noexcept {
        return a.case_ == b.case_ && a.status_ == b.status_;
    }

private:
    AgentBridgeServiceError(Case which, std::int32_t status);

    Case case_;
    std::int32_t status_ = 0;
};

}  // namespace lumorra::mackit
