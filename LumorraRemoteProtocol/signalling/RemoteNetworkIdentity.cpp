#include "LumorraRemoteProtocol/signalling/RemoteNetworkIdentity.h"

namespace lumorra::protocol {

nlohmann::json RemoteNetworkIdentity::toJson() const {
    return {{"keyId", keyId}, {"fingerprint", fingerprint}, {"signature", signature}};
}

RemoteNetworkIdentity RemoteNetworkIdentity::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("keyId"), reader.required<std::string>("fingerprint"),
            reader.required<std::string>("signature")};
}

}  // namespace lumorra::protocol
