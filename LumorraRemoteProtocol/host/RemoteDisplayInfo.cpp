#include "LumorraRemoteProtocol/host/RemoteDisplayInfo.h"

namespace lumorra::protocol {

nlohmann::json RemoteDisplayInfo::toJson() const {
    return {{"id", id},
            {"frameX", frameX},
            {"frameY", frameY},
            {"frameWidth", frameWidth},
            {"frameHeight", frameHeight},
            {"pixelWidth", pixelWidth},
            {"pixelHeight", pixelHeight},
            {"isMain", isMain}};
}

RemoteDisplayInfo RemoteDisplayInfo::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("id"),
            reader.required<double>("frameX"),
            reader.required<double>("frameY"),
            reader.required<double>("frameWidth"),
            reader.required<double>("frameHeight"),
            reader.required<std::int64_t>("pixelWidth"),
            reader.required<std::int64_t>("pixelHeight"),
            reader.required<bool>("isMain")};
}

}  // namespace lumorra::protocol
