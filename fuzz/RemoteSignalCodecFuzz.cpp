// Decode arbitrary bytes. Whatever decodes must encode to bytes that decode to an equal message, unless
// the escaped form outgrows the frame limit. Decoding may fail only with the codec's documented errors.
#include "LumorraCore/JsonReader.h"
#include "LumorraCore/StrictJson.h"
#include "LumorraRemoteProtocol/RemoteProtocolError.h"
#include "LumorraRemoteProtocol/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/RemoteWireError.h"

#include <cstdlib>

using namespace lumorra;
using protocol::RemoteSignalCodec;
using protocol::RemoteSignalMessage;
using protocol::RemoteWireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RemoteSignalMessage message;
    try {
        message = RemoteSignalCodec::decode(std::span<const std::uint8_t>(data, size));
    } catch (const RemoteWireError&) {
        return 0;
    } catch (const protocol::RemoteProtocolError&) {
        return 0;
    } catch (const core::JsonReadError&) {
        return 0;
    } catch (const core::StrictJsonError&) {
        return 0;
    }
    if (message.kind() == RemoteSignalMessage::Kind::ignored) return 0;
    std::vector<std::uint8_t> encoded;
    try {
        encoded = RemoteSignalCodec::encode(message);
    } catch (const RemoteWireError& error) {
        if (error.kind() != RemoteWireError::Kind::messageTooLarge) std::abort();
        return 0;
    }
    if (RemoteSignalCodec::decode(encoded) != message) std::abort();
    return 0;
}
