/*
 * Turns the machine's platform UUID into the hex text of its SHA-256 hash, so that hashedId()
 * hands out the hash and not the UUID. The result is worked out on the first call and kept for the
 * process.
 */
#include "LumorraRemoteMac/HostMachineIdentity.h"

#include "LumorraCore/Hex.h"
#include "LumorraCore/Sha256.h"
#include "LumorraPlatform/PlatformUUID.h"

namespace lumorra::host {

std::string HostMachineIdentity::hashOf(std::string_view platformIdentifier) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(platformIdentifier.data());
    return core::hexEncode(core::Sha256::hash({data, platformIdentifier.size()}));
}

std::optional<std::string> HostMachineIdentity::hashedId() {
    // A function-local static is initialised once even under concurrent first calls.
    static const std::optional<std::string> cached = []() -> std::optional<std::string> {
        const auto uuid = platform::platformUUID();
        // A missing UUID is cached too, so later calls return nullopt without asking again.
        if (!uuid) return std::nullopt;
        return hashOf(*uuid);
    }();
    return cached;
}

}  // namespace lumorra::host
