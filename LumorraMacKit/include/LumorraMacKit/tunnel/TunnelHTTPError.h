#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class TunnelHTTPErrorKind { unreachable, timedOut, invalidResponse, tooLarge };

// A probe GET without a usable answer: code() "TunnelHTTPError.<case>".
class TunnelHTTPError : public core::CaseError<TunnelHTTPError, TunnelHTTPErrorKind> {
public:
    static constexpr std::string_view kTypeName = "TunnelHTTPError";
    static std::string_view caseName(TunnelHTTPErrorKind kind) noexcept;

    explicit TunnelHTTPError(TunnelHTTPErrorKind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}
};

}  // namespace lumorra::mackit
