#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"

#include "wire/JsonCoding.h"

namespace lumorra::protocol {

nlohmann::json RemoteICECandidate::toJson() const {
    nlohmann::json object = {{"candidate", candidate}};
    detail::putOptional(object, "sdpMid", sdpMid);
    detail::putOptional(object, "sdpMLineIndex", sdpMLineIndex);
    return object;
}

RemoteICECandidate RemoteICECandidate::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("candidate"), reader.optional<std::string>("sdpMid"),
            reader.optional<std::int64_t>("sdpMLineIndex")};
}

}  // namespace lumorra::protocol
