#include "LumorraRemoteProtocol/voice/RemoteVoiceAppendPolicy.h"

#include "LumorraCore/text/Utf8.h"

#include "text/UserCharacters.h"

namespace lumorra::protocol::RemoteVoiceAppendPolicy {

std::optional<std::string> appendDelta(std::string_view injected, std::string_view recognized) {
    if (injected.empty()) {
        if (recognized.empty()) return std::nullopt;
        return std::string(recognized);
    }
    const auto typed = core::graphemeClusters(injected);
    const auto heard = core::graphemeClusters(recognized);
    if (heard.size() <= typed.size()) return std::nullopt;  // no rest, or too short to begin with it
    for (std::size_t i = 0; i < typed.size(); ++i)
        if (!detail::canonicallyEqual(typed[i], heard[i])) return std::nullopt;
    const std::size_t restStart = static_cast<std::size_t>(heard[typed.size()].data() - recognized.data());
    return std::string(recognized.substr(restStart));
}

}  // namespace lumorra::protocol::RemoteVoiceAppendPolicy
