#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class AgentBridgeServiceErrorCase {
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

// A failure of the bridge service manager; it carries no message text. code()
// "AgentBridgeServiceError.<case>"; description() the case name, "launchctlFailed(<status>)" for a
// launchctl status. Equal when the cases and, for launchctlFailed, the statuses are.
class AgentBridgeServiceError : public core::CaseError<AgentBridgeServiceError, AgentBridgeServiceErrorCase> {
public:
    using Case = AgentBridgeServiceErrorCase;
    static constexpr std::string_view kTypeName = "AgentBridgeServiceError";

    // Every case but launchctlFailed, which carries its status.
    explicit AgentBridgeServiceError(Case which);
    static AgentBridgeServiceError launchctlFailed(std::int32_t status);

    Case which() const noexcept { return kind(); }
    // The status of launchctlFailed, else 0.
    std::int32_t status() const noexcept { return status_; }

    static std::string_view caseName(Case which) noexcept;
    std::string description() const override;

    friend bool operator==(const AgentBridgeServiceError& a, const AgentBridgeServiceError& b) noexcept {
        return a.which() == b.which() && a.status_ == b.status_;
    }

private:
    AgentBridgeServiceError(Case which, std::int32_t status);

    std::int32_t status_ = 0;
};

// The end of one launchctl run.
struct AgentBridgeCommandResult {
    std::int32_t status = 0;

    bool operator==(const AgentBridgeCommandResult&) const = default;
};

}  // namespace lumorra::mackit
