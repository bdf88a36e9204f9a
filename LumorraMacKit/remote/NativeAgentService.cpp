#include "LumorraMacKit/remote/NativeAgentService.h"

#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

namespace lumorra::mackit {

std::string_view nativeAgentServiceText(NativeAgentService service) noexcept {
    return service == NativeAgentService::remoteHost ? "remote-host" : "remote-lock";
}

std::optional<NativeAgentService> nativeAgentServiceFromText(std::string_view text) noexcept {
    for (NativeAgentService service : allNativeAgentServices) {
        if (nativeAgentServiceText(service) == text) return service;
    }
    return std::nullopt;
}

std::string_view nativeAgentServiceLabel(NativeAgentService service) noexcept {
    return service == NativeAgentService::remoteHost ? protocol::RemoteHostAgentPolicy::label
                                                     : protocol::RemoteLockAgentPolicy::label;
}

std::string_view nativeAgentServiceArgument(NativeAgentService service) noexcept {
    return service == NativeAgentService::remoteHost ? protocol::RemoteHostAgentPolicy::argument
                                                     : protocol::RemoteLockAgentPolicy::argument;
}

}  // namespace lumorra::mackit
