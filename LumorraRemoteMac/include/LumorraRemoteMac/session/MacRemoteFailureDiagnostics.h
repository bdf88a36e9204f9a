#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace lumorra::host {

// How a failure of a host session becomes an end code for the controller and the control plane, and
// the longer text its trace lines carry.
struct MacRemoteFailureDiagnostics {
    MacRemoteFailureDiagnostics() = delete;

    static constexpr std::string_view fallbackCode = "remote_host_session_failed";
    static constexpr std::size_t maximumDomainScalars = 64;

    // The code of a control-plane, transport, wire, capture or input error (tested in that order);
    // otherwise the fallback code.
    static std::string publicCode(const std::exception& error);
    static std::string publicCode(const std::exception_ptr& error);

    // The public code; for the fallback code followed by " native=<domain>:<number>" of the error as
    // the platform reports it.
    static std::string diagnosticCode(const std::exception& error);
    static std::string diagnosticCode(const std::exception_ptr& error);

    // The domain when it is made only of letters, digits, ".", "_" and "-", is not empty and has at
    // most 64 scalars; otherwise "unknown".
    static std::string sanitizedDomain(std::string_view domain);
};

}  // namespace lumorra::host
