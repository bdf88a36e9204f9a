#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <string>

namespace lumorra::protocol {

std::vector<std::uint8_t> RemoteInputCodec::encode(const RemoteInputEvent& event) {
    event.validate();
    std::string text;
    try {
        text = core::writeCanonicalJson(event.toJson(), {core::JsonSlash::escaped});
    } catch (const core::JsonWriteError& error) {
        // Only a text that is not UTF-8 gets here (coordinates are finite once validated).
        throw RemoteWireError::invalidValue(error.what());
    }
    if (text.size() > maximumBytes) throw RemoteWireError::messageTooLarge("event of " + std::to_string(text.size()) + " bytes");
    return {text.begin(), text.end()};
}

RemoteInputEvent RemoteInputCodec::decode(std::span<const std::uint8_t> data) {
    if (data.size() > maximumBytes) throw RemoteWireError::messageTooLarge("received " + std::to_string(data.size()) + " bytes");
    const nlohmann::json value = core::parseStrictJson(data);
    RemoteInputEvent event = RemoteInputEvent::fromJson(core::JsonReader(value));
    event.validate();
    return event;
}

}  // namespace lumorra::protocol
