/*
 * Reduces an exception to a domain and a number by testing its dynamic type, URL errors first.
 * File errors share the POSIX domain because they carry an error number, and any other exception
 * becomes kOtherDomain with 0.
 */
#include "LumorraRemoteWebRTC/diagnostics/DiagnosticErrorCode.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/net/URLError.h"

namespace lumorra::webrtc {

DiagnosticErrorCode diagnosticError(const std::exception& error) {
    if (const auto* url = dynamic_cast<const core::URLError*>(&error))
        return {DiagnosticErrorCode::kURLDomain, url->number()};
    if (const auto* posix = dynamic_cast<const core::PosixError*>(&error))
        return {DiagnosticErrorCode::kPOSIXDomain, posix->number()};
    if (const auto* file = dynamic_cast<const core::FileError*>(&error))
        return {DiagnosticErrorCode::kPOSIXDomain, file->errorNumber()};
    return {DiagnosticErrorCode::kOtherDomain, 0};
}

}  // namespace lumorra::webrtc
