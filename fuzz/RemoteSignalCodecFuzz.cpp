// Decode arbitrary bytes. Whatever decodes must encode to bytes that decode to an equal message, unless
// the escaped form outgrows the frame limit. Decoding may fail only with the codec's documented errors.
// The delivery readers never throw, and a decoded description takes a delivery identifier unchanged.
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalDelivery.h"
#include "LumorraRemoteProtocol/wire/RemoteProtocolError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cstdlib>

using namespace lumorra;
using protocol::RemoteSignalCodec;
using protocol::RemoteSignalDelivery;
using protocol::RemoteSignalMessage;
using protocol::RemoteWireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> frame(data, size);
    (void)RemoteSignalDelivery::receipt(frame);
    (void)RemoteSignalDelivery::identifier(frame);
    (void)RemoteSignalDelivery::kind(frame);
    (void)RemoteSignalDelivery::observation(frame);

    RemoteSignalMessage message;
    try {
        message = RemoteSignalCodec::decode(frame);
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
    if (message.kind() == RemoteSignalMessage::Kind::description) {
        const core::Uuid id({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        const std::vector<std::uint8_t> sent = RemoteSignalDelivery::description(frame, id);
        // Re-escaping and the identifier may push the frame over its limit; within it, it reads back.
        if (sent.size() <= RemoteSignalCodec::frameLimit(RemoteSignalMessage::Kind::description)) {
            if (RemoteSignalDelivery::identifier(sent) != id) std::abort();
            if (RemoteSignalCodec::decode(sent) != message) std::abort();
        }
    }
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
