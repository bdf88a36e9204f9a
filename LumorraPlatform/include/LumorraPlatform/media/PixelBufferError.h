#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::platform {

enum class PixelBufferErrorKind {
    invalidSpec,                   // a size or format no buffer can have
    creationFailed,                // the memory for a buffer could not be had
    allocationThresholdExceeded,   // a pool already has as many live buffers as it may
};

// code() is "PixelBufferError.<case>".
class PixelBufferError : public core::CaseError<PixelBufferError, PixelBufferErrorKind> {
public:
    static constexpr std::string_view kTypeName = "PixelBufferError";
    static std::string_view caseName(PixelBufferErrorKind kind) noexcept;

    explicit PixelBufferError(PixelBufferErrorKind kind, std::string detail = {})
        : CaseError(kind, std::move(detail)) {}
};

}  // namespace lumorra::platform
