#include "LumorraRemoteProtocol/quality/RemoteQualityRecommendation.h"

#include <string>

namespace lumorra::protocol {

nlohmann::json RemoteQualityRecommendation::toJson() const {
    return {{"profile", std::string(toWireText(profile))}, {"reason", std::string(toWireText(reason))}};
}

RemoteQualityRecommendation RemoteQualityRecommendation::fromJson(const core::JsonReader& reader) {
    return {remoteQualityProfileFromJson(reader.field("profile")), remoteQualityReasonFromJson(reader.field("reason"))};
}

}  // namespace lumorra::protocol
