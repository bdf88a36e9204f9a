#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// A failure of the Cursor agent program installer. code() "CursorAgentCLIInstallError.<case>";
// description() the case name, "processFailed(<exit code>)" for a process failure.
class CursorAgentCLIInstallError : public core::Error {
public:
    enum class Case { processFailed, invalidInstallerResponse, installerTooLarge, processLaunchFailed, executableMissing };

    // Every case but processFailed, which carries its exit code (-1 after a time-out).
    explicit CursorAgentCLIInstallError(Case which);
    static CursorAgentCLIInstallError processFailed(std::int32_t exitCode);

    Case which() const noexcept { return case_; }
    std::int32_t exitCode() const noexcept { return exitCode_; }

    static std::string_view caseName(Case which) noexcept;
    std::string typeName() const override { return "CursorAgentCLIInstallError"; }
    std::string description() const override;

    friend bool operator==(const CursorAgentCLIInstallError& a, const CursorAgentCLIInstallError& b) noexcept {
        return a.case_ == b.case_ && a.exitCode_ == b.exitCode_;
    }

private:
    CursorAgentCLIInstallError(Case which, std::int32_t exitCode);

    Case case_;
    std::int32_t exitCode_ = 0;
};

}  // namespace lumorra::mackit
