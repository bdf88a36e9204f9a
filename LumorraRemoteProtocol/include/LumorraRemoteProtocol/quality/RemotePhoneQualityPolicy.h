#pragma once

#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"

#include <optional>
#include <string_view>

namespace lumorra::protocol {

struct RemotePhoneQualityPolicy {
    RemotePhoneQualityPolicy() = delete;

    // A profile stored as text on a controller: an exact profile text gives that profile, anything
    // else (absent, unknown, another letter case) gives balanced.
    static RemoteQualityProfile resolved(std::optional<std::string_view> storedRaw) noexcept;
};

}  // namespace lumorra::protocol
