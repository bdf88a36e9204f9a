#include "LumorraRemoteProtocol/host/RemoteClipboardMetadata.h"

namespace lumorra::protocol {

nlohmann::json RemoteClipboardMetadata::toJson() const {
    return {{"changeId", changeId}, {"uniformType", uniformType}, {"byteCount", byteCount}, {"sha256", sha256}};
}

RemoteClipboardMetadata RemoteClipboardMetadata::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("changeId"), reader.required<std::string>("uniformType"),
            reader.required<std::int64_t>("byteCount"), reader.required<std::string>("sha256")};
}

}  // namespace lumorra::protocol
