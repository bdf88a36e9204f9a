#include "LumorraRemoteProtocol/controller/RemoteWallpaperQuery.h"

#include "wire/Base64Json.h"

#include "LumorraCore/text/Base64.h"

namespace lumorra::protocol {

nlohmann::json RemoteWallpaperQuery::toJson() const {
    return {{"publicKey", core::base64Encode(publicKey)}, {"version", version}};
}

RemoteWallpaperQuery RemoteWallpaperQuery::fromJson(const core::JsonReader& reader) {
    return {detail::requiredBase64(reader, "publicKey"), reader.required<std::string>("version")};
}

}  // namespace lumorra::protocol
