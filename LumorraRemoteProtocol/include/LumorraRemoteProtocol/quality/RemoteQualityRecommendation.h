/*
 * Pairs a quality profile with the reason for choosing it, as a plain value that can be written to
 * JSON and read back.
 */
#pragma once

#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityReason.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

namespace lumorra::protocol {

struct RemoteQualityRecommendation {
    // Together the two defaults make a default-constructed value a balanced, stable
    // recommendation.
    RemoteQualityProfile profile = RemoteQualityProfile::balanced;
    RemoteQualityReason reason = RemoteQualityReason::stable;

    // {"profile","reason"}, both required.
    nlohmann::json toJson() const;
    static RemoteQualityRecommendation fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteQualityRecommendation&) const = default;
};

}  // namespace lumorra::protocol
