#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace lumorra::webrtc {

// How a diagnostic record names an error: the URL-loading and POSIX domains of the platform's error
// objects, with their numbers, and "other" with 0 for everything else.
struct DiagnosticErrorCode {
    static constexpr const char* kURLDomain = "NSURLErrorDomain";
    static constexpr const char* kPOSIXDomain = "NSPOSIXErrorDomain";
    static constexpr const char* kOtherDomain = "other";

    std::string domain;
    std::int64_t code = 0;

    bool operator==(const DiagnosticErrorCode&) const = default;
};

// core::URLError gives the URL domain and its number; core::PosixError and core::FileError the POSIX
// domain and the errno (0 for a file error that had none).
DiagnosticErrorCode diagnosticError(const std::exception& error);

}  // namespace lumorra::webrtc
