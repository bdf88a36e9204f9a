#include "LumorraRemoteProtocol/quality/RemotePhoneQualityPolicy.h"

namespace lumorra::protocol {

RemoteQualityProfile RemotePhoneQualityPolicy::resolved(std::optional<std::string_view> storedRaw) noexcept {
    if (!storedRaw) return RemoteQualityProfile::balanced;
    return remoteQualityProfileFromWireText(*storedRaw).value_or(RemoteQualityProfile::balanced);
}

}  // namespace lumorra::protocol
