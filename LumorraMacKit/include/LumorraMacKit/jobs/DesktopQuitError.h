#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class DesktopQuitErrorCase {
    deadlineReached,    // a launchctl call was due after the stop's deadline
    launchctlTimedOut,  // a launchctl child outlived its time limit and was killed
};

// The app-owned jobs' own failures of a quit: code() "QuitError.<case>".
class DesktopQuitError : public core::CaseError<DesktopQuitError, DesktopQuitErrorCase> {
public:
    using Case = DesktopQuitErrorCase;
    static constexpr std::string_view kTypeName = "QuitError";
    static std::string_view caseName(Case which) noexcept;

    explicit DesktopQuitError(Case which) : CaseError(which, {}) {}
    std::string description() const override { return std::string(caseName(kind())); }
};

}  // namespace lumorra::mackit
