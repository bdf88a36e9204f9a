/*
 * Builds platform errors whose code text joins domain and number, such as "posix(2)"; an empty
 * detail is replaced by that text.
 */
#include "LumorraPlatform/system/PlatformError.h"

#include <utility>

namespace lumorra::platform {

namespace {

std::string codeText(const std::string& domain, std::int64_t code) {
    std::string text = domain;
    text.append("(").append(std::to_string(code)).append(")");
    return text;
}

}  // namespace

// The base class is initialised before the members, so codeText reads domain before it is moved
// into domain_.
PlatformError::PlatformError(std::string domain, std::int64_t code, const std::string& detail)
    : core::Error(codeText(domain, code), detail.empty() ? codeText(domain, code) : detail),
      domain_(std::move(domain)),
      errorCode_(code) {}

}  // namespace lumorra::platform
