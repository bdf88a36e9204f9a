#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// The error of the session protocol's version checks: a code and the number it is about.
class RemoteProtocolError : public core::Error {
public:
    RemoteProtocolError(std::string code, std::optional<std::int64_t> integerDetail);

    // "unsupported_protocol_major" with the refused (received) major.
    static RemoteProtocolError unsupportedMajor(std::int64_t major);

    const std::optional<std::int64_t>& integerDetail() const noexcept { return integerDetail_; }

    std::string typeName() const override { return "RemoteProtocolError"; }
    std::string description() const override;

    friend bool operator==(const RemoteProtocolError& a, const RemoteProtocolError& b) noexcept {
        return a.code() == b.code() && a.integerDetail_ == b.integerDetail_;
    }

private:
    std::optional<std::int64_t> integerDetail_;
};

}  // namespace lumorra::protocol
