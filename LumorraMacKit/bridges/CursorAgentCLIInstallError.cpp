/*
 * Turns an install failure into an exception with a stable code string and a readable description.
 * One name table feeds both texts, so they spell a case alike.
 */
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::mackit {

namespace {

using Case = CursorAgentCLIInstallError::Case;

// The row count is part of the type, so a new case needs its own row and a higher count.
constexpr core::EnumTexts<Case, 5> kNames{{
    {Case::processFailed, "processFailed"},
    {Case::invalidInstallerResponse, "invalidInstallerResponse"},
    {Case::installerTooLarge, "installerTooLarge"},
    {Case::processLaunchFailed, "processLaunchFailed"},
    {Case::executableMissing, "executableMissing"},
}};

std::string codeOf(Case which) {
    std::string code("CursorAgentCLIInstallError.");
    code.append(core::textOf(kNames, which));
    return code;
}

}  // namespace

CursorAgentCLIInstallError::CursorAgentCLIInstallError(Case which) : CursorAgentCLIInstallError(which, 0) {}

CursorAgentCLIInstallError::CursorAgentCLIInstallError(Case which, std::int32_t exitCode)
    : Error(codeOf(which)), case_(which), exitCode_(exitCode) {}

CursorAgentCLIInstallError CursorAgentCLIInstallError::processFailed(std::int32_t exitCode) {
    return CursorAgentCLIInstallError(Case::processFailed, exitCode);
}

std::string_view CursorAgentCLIInstallError::caseName(Case which) noexcept { return core::textOf(kNames, which); }

std::string CursorAgentCLIInstallError::description() const {
    std::string text(caseName(case_));
    // Just this case shows its number: exit code 7 reads "processFailed(7)", while a missing
    // executable reads plain "executableMissing".
    if (case_ == Case::processFailed) text.append("(").append(std::to_string(exitCode_)).append(")");
    return text;
}

}  // namespace lumorra::mackit
