#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumorra::host {

// The cover picture the service holds for this host, as a presence answer reports it.
struct HostCoverState {
    std::optional<std::string> sha256;  // the digest as the service sent it
    bool operator==(const HostCoverState&) const = default;

    // "sha256" left out when absent; absent or null reads as none.
    nlohmann::json toJson() const;
    static HostCoverState fromJson(const core::JsonReader& reader);
};

}  // namespace lumorra::host
