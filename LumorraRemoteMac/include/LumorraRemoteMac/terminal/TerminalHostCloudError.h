#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::host {

enum class TerminalHostCloudFault {
    credentialsRejected,  // 401 or 403 naming a revoked or mismatched host credential
    unavailable,          // every other answer outside 200 to 299
};

// The terminal control-plane client's error for an answer outside 200 to 299; description() is the case
// name alone, the status only reaches what().
class TerminalHostCloudError : public core::CaseError<TerminalHostCloudError, TerminalHostCloudFault> {
public:
    using Kind = TerminalHostCloudFault;
    static constexpr std::string_view kTypeName = "TerminalHostCloudError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit TerminalHostCloudError(Kind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}

    std::string description() const override { return std::string(caseName(kind())); }

    friend bool operator==(const TerminalHostCloudError& a, const TerminalHostCloudError& b) {
        return a.kind() == b.kind();
    }
};

}  // namespace lumorra::host
