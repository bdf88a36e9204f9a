// Decode arbitrary bytes as a host message. Decoding may fail only with the codec's documented errors;
// whatever decodes encodes again (unless escaping outgrows the limit) to bytes that decode to an equal
// message.
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessageCodec.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cstdlib>

using namespace lumorra;
using protocol::RemoteHostMessage;
using protocol::RemoteHostMessageCodec;
using protocol::RemoteWireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RemoteHostMessage message;
    try {
        message = RemoteHostMessageCodec::decode(std::span<const std::uint8_t>(data, size));
    } catch (const RemoteWireError&) {
        return 0;
    } catch (const core::JsonReadError&) {
        return 0;
    } catch (const core::StrictJsonError&) {
        return 0;
    }
    std::vector<std::uint8_t> encoded;
    try {
        encoded = RemoteHostMessageCodec::encode(message);
    } catch (const RemoteWireError& error) {
        if (error.kind() != RemoteWireError::Kind::messageTooLarge) std::abort();
        return 0;
    }
    if (RemoteHostMessageCodec::decode(encoded) != message) std::abort();
    return 0;
}
