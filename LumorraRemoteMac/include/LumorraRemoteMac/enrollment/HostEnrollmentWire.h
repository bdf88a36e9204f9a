#pragma once

#include "LumorraRemoteMac/enrollment/HostEnrollmentAttempt.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentPollResult.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentStartRequest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The bodies of the enrolment exchange. Answers are decoded strictly: a required member that is
// missing, null or of another JSON type (an integer member that is a fraction or out of range too)
// makes the whole answer HostEnrollmentError invalidResponse; members not listed are ignored.
struct HostEnrollmentWire {
    // The start body; absent optionals are left out, never null. The token is not part of it.
    static nlohmann::json startBody(const HostEnrollmentStartRequest& request);
    static nlohmann::json proveBody(std::string_view deviceCode, std::span<const std::uint8_t> signature);
    static nlohmann::json pollBody(std::string_view deviceCode);

    // {"id","deviceCode","challenge","expiresAt","interval"}; values are not checked.
    static HostEnrollmentAttempt decodeStartResponse(std::span<const std::uint8_t> body);
    // The value of "ok".
    static bool decodeProveResponse(std::span<const std::uint8_t> body);
    // "status" exactly "pending", "expired" or "approved" (the last with a "host" object); the
    // credential's values are not checked.
    static HostEnrollmentPollResult decodePollResponse(std::span<const std::uint8_t> body);

    // The answers as the service writes them (for tests and fuzzing of the decoders).
    static std::string encodeStartResponse(const HostEnrollmentAttempt& attempt);
    static std::string encodeProveResponse(bool ok);
    static std::string encodePollResponse(const HostEnrollmentPollResult& result);
};

}  // namespace lumorra::host
