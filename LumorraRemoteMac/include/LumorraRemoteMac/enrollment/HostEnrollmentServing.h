#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentAttempt.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentPollResult.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentStartRequest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::host {

// The enrolment operations of the control plane. Each may fail with HostEnrollmentError or a transport
// error (core::URLError, or the cancellation error of a cancelled caller), which callers tell apart.
class HostEnrollmentServing {
public:
    virtual ~HostEnrollmentServing() = default;

    virtual core::asio::awaitable<HostEnrollmentAttempt> start(HostEnrollmentStartRequest request) = 0;
    // Returning means the service accepted the proof.
    virtual core::asio::awaitable<void> prove(std::string deviceCode, std::vector<std::uint8_t> signature) = 0;
    virtual core::asio::awaitable<HostEnrollmentPollResult> poll(std::string deviceCode) = 0;
};

}  // namespace lumorra::host
