#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace lumorra::protocol {

// Major and minor version of the session protocol. Only the major decides compatibility.
struct RemoteProtocolVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;

    static constexpr RemoteProtocolVersion current() noexcept { return {1, 0}; }

    // Throws RemoteProtocolError::unsupportedMajor(major) unless the majors are equal.
    void validate(std::int64_t supportedMajor) const;

    // {"major","minor"}, both required integers; other keys are ignored.
    nlohmann::json toJson() const;
    static RemoteProtocolVersion fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteProtocolVersion&) const = default;
};

}  // namespace lumorra::protocol
