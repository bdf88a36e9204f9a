/*
 * Gives each enrolment error case a fixed code, which is passed to the base Error with or without
 * a detail text, and keeps the case itself beside it.
 */
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"

namespace lumorra::host {

std::string_view HostEnrollmentError::codeOf(Case which) noexcept {
    switch (which) {
    case Case::invalidInput: return "remote_host_enrollment_invalid_input";
    case Case::invalidResponse: return "remote_host_enrollment_invalid_response";
    case Case::rejected: return "remote_host_enrollment_rejected";
    case Case::unauthorized: return "remote_host_enrollment_unauthorized";
    }
    // Reached only by a value outside the named cases, which then reads as an invalid response.
    return "remote_host_enrollment_invalid_response";
}

HostEnrollmentError::HostEnrollmentError(Case which) : Error(std::string(codeOf(which))), case_(which) {}

HostEnrollmentError::HostEnrollmentError(Case which, const std::string& detail)
    : Error(std::string(codeOf(which)), detail), case_(which) {}

}  // namespace lumorra::host
