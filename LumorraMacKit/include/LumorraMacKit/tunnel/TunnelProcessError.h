#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class TunnelProcessErrorKind { launchFailed, timedOut };

// A bounded program run that did not finish: code() "TunnelProcessError.<case>".
class TunnelProcessError : public core::CaseError<TunnelProcessError, TunnelProcessErrorKind> {
public:
    static constexpr std::string_view kTypeName = "TunnelProcessError";
    static std::string_view caseName(TunnelProcessErrorKind kind) noexcept;

    explicit TunnelProcessError(TunnelProcessErrorKind kind, std::string detail = {})
        : CaseError(kind, std::move(detail)) {}
};

}  // namespace lumorra::mackit
