#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/system/PlatformUUID.h"

#include <memory>
#include <mutex>

namespace lumorra::host {

std::string HostMachineIdentity::hashOf(std::string_view platformIdentifier) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(platformIdentifier.data());
    return core::hexEncode(core::Sha256::hash({data, platformIdentifier.size()}));
}

MachineIdProvider HostMachineIdentity::hashingOnce(MachineIdProvider platformIdentifier) {
    struct State {
        std::once_flag once;
        MachineIdProvider source;
        std::optional<std::string> hashed;
    };
    auto state = std::make_shared<State>();
    state->source = std::move(platformIdentifier);
    return [state] {
        std::call_once(state->once, [&] {
            if (const auto identifier = state->source()) state->hashed = hashOf(*identifier);
            state->source = nullptr;
        });
        return state->hashed;
    };
}

std::optional<std::string> HostMachineIdentity::hashedId() {
    // A function-local static is initialised once even under concurrent first calls.
    static const MachineIdProvider cached = hashingOnce([] { return platform::platformUUID(); });
    return cached();
}

}  // namespace lumorra::host
