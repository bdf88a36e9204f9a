#pragma once

#include "LumorraRemoteProtocol/wire/RemoteCapability.h"
#include "LumorraRemoteProtocol/wire/RemoteProtocolVersion.h"
#include "LumorraRemoteProtocol/wire/RemoteRole.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <unordered_set>

namespace lumorra::protocol {

// What a peer announces first: its protocol version, its role and what it supports.
struct RemoteHello {
    RemoteProtocolVersion version;
    RemoteRole role;
    // A set: a text listed twice counts once, and order carries no meaning.
    std::unordered_set<RemoteCapability> capabilities;

    // Throws RemoteProtocolError::unsupportedMajor(version.major) unless the majors are equal; the role
    // and the capabilities are not examined.
    void validate(std::int64_t supportedMajor) const;

    // {"version","role","capabilities"}, all required; capabilities are written sorted, so the text is
    // stable, though a reader must not rely on it.
    nlohmann::json toJson() const;
    static RemoteHello fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteHello&) const = default;
};

}  // namespace lumorra::protocol
