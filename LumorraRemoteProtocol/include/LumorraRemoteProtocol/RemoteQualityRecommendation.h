#pragma once

#include "LumorraRemoteProtocol/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/RemoteQualityReason.h"

#include "LumorraCore/JsonReader.h"

#include <nlohmann/json.hpp>

namespace lumorra::protocol {

struct RemoteQualityRecommendation {
    RemoteQualityProfile profile = RemoteQualityProfile::balanced;
    RemoteQualityReason reason = RemoteQualityReason::stable;

    // {"profile","reason"}, both required.
    nlohmann::json toJson() const;
    static RemoteQualityRecommendation fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteQualityRecommendation&) const = default;
};

}  // namespace lumorra::protocol
