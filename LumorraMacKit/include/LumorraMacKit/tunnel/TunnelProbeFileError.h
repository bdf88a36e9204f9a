#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class TunnelProbeFileErrorKind { missing, unreadable, notRegularFile, tooLarge };

// A probed file that could not be read: code() "TunnelProbeFileError.<case>".
class TunnelProbeFileError : public core::CaseError<TunnelProbeFileError, TunnelProbeFileErrorKind> {
public:
    static constexpr std::string_view kTypeName = "TunnelProbeFileError";
    static std::string_view caseName(TunnelProbeFileErrorKind kind) noexcept;

    explicit TunnelProbeFileError(TunnelProbeFileErrorKind kind, std::string detail = {})
        : CaseError(kind, std::move(detail)) {}
};

}  // namespace lumorra::mackit
