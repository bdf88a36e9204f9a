#pragma once

#include "LumorraPlatform/system/PlatformError.h"

#include <cstdint>
#include <exception>

namespace lumorra::host::detail {

// The integer code of a platform error, for log lines; 0 for any other error or none.
inline std::int64_t platformErrorCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const platform::PlatformError& e) {
        return e.errorCode();
    } catch (...) {
    }
    return 0;
}

}  // namespace lumorra::host::detail
