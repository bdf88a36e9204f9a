#pragma once

#include <cstdint>
#include <string_view>

namespace lumorra::platform {

// The error domain of screen-capture streams and the codes the capture logic tells apart. A Linux
// form reports in this domain only where its failure means the same; others use their own domain.
struct ScreenCaptureStreamError {
    static constexpr std::string_view domain = "SCStreamErrorDomain";

    static constexpr std::int64_t userDeclined = -3801;
    static constexpr std::int64_t missingEntitlements = -3803;
    static constexpr std::int64_t connectionInterrupted = -3805;
    static constexpr std::int64_t internalError = -3811;
    static constexpr std::int64_t userStopped = -3817;
    static constexpr std::int64_t systemStoppedStream = -3821;
};

}  // namespace lumorra::platform
