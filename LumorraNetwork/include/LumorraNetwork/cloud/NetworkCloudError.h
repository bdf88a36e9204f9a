#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::network {

enum class NetworkCloudFault {
    refused,       // the cloud answered with an error, or its answer was unusable
    unsupported,   // 404 without a more specific error: no network API there
    disabled,      // 503 "network_disabled"
    unauthorized,  // 401
    transport,     // no usable HTTP answer
};

// The network control client's error: code() "NetworkCloudError.<case>"; refused carries the cloud's
// (or the client's own) code and the delay the cloud asked for. Equal when case and payload are.
class NetworkCloudError : public core::CaseError<NetworkCloudError, NetworkCloudFault> {
public:
    using Kind = NetworkCloudFault;
    static constexpr std::string_view kTypeName = "NetworkCloudError";
    static std::string_view caseName(Kind kind) noexcept;

    static NetworkCloudError refused(std::string code, std::optional<std::int64_t> retryAfterSeconds = std::nullopt);
    static NetworkCloudError unsupported() { return NetworkCloudError(Kind::unsupported, {}, std::nullopt); }
    static NetworkCloudError disabled() { return NetworkCloudError(Kind::disabled, {}, std::nullopt); }
    static NetworkCloudError unauthorized() { return NetworkCloudError(Kind::unauthorized, {}, std::nullopt); }
    static NetworkCloudError transport() { return NetworkCloudError(Kind::transport, {}, std::nullopt); }

    // The refusal's code; empty for the other cases.
    const std::string& refusalCode() const noexcept { return detail(); }
    const std::optional<std::int64_t>& retryAfterSeconds() const noexcept { return retryAfterSeconds_; }

    friend bool operator==(const NetworkCloudError& a, const NetworkCloudError& b) {
        return a.kind() == b.kind() && a.refusalCode() == b.refusalCode() && a.retryAfterSeconds_ == b.retryAfterSeconds_;
    }

private:
    NetworkCloudError(Kind kind, std::string code, std::optional<std::int64_t> retryAfterSeconds)
        : CaseError(kind, std::move(code)), retryAfterSeconds_(retryAfterSeconds) {}

    std::optional<std::int64_t> retryAfterSeconds_;
};

}  // namespace lumorra::network
