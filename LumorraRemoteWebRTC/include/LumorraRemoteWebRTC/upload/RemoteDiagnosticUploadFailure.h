#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/errors/Error.h"

namespace lumorra::webrtc {

// An upload answered with a status outside 200 to 299, with the server's Retry-After in seconds.
// The retry book reads both. code() is "RemoteDiagnosticUploadFailure".
class RemoteDiagnosticUploadFailure : public core::Error {
public:
    // `retryAfter` is the "Retry-After" header's text (nullopt without one): the whole text as a C
    // floating-point literal, else an HTTP date ("EEE, dd MMM yyyy HH:mm:ss zzz", at most 128
    // characters) minus `now`. Values that are not finite, or texts of neither form, give no value;
    // the rest is clamped into 1 to 3600. Never throws for any text.
    RemoteDiagnosticUploadFailure(std::int64_t statusCode, const std::optional<std::string>& retryAfter,
                                  core::WallPoint now);

    std::int64_t statusCode() const noexcept { return statusCode_; }
    std::optional<double> retryAfterSeconds() const noexcept { return retryAfterSeconds_; }

    std::string typeName() const override { return "RemoteDiagnosticUploadFailure"; }

private:
    std::int64_t statusCode_;
    std::optional<double> retryAfterSeconds_;
};

}  // namespace lumorra::webrtc
