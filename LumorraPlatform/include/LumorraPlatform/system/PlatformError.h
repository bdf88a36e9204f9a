#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <string>

namespace lumorra::platform {

// A failure a platform service reports as an error domain and an integer code, as the platform's own
// error objects do; callers that branch on a failure compare both. code() is "<domain>(<code>)".
class PlatformError : public core::Error {
public:
    PlatformError(std::string domain, std::int64_t code, const std::string& detail = {});

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t errorCode() const noexcept { return errorCode_; }

    std::string typeName() const override { return "PlatformError"; }

private:
    std::string domain_;
    std::int64_t errorCode_;
};

}  // namespace lumorra::platform
