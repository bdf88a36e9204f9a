// Decode arbitrary bytes as a file-channel frame. Decoding may fail only with the codec's own error or the
// JSON layer's two; a chunk encodes back to the very input bytes; a message encodes again (unless it is
// one the reader takes but a writer refuses, or escaping outgrows the limit) to a frame that decodes to
// an equal one.
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace lumorra;
using protocol::RemoteFileFrame;
using protocol::RemoteFileFrameCodec;
using protocol::RemoteFileMessage;
using protocol::RemoteWireError;

namespace {

// Read but never written: Ignored, and a version-1 offer above the sender's limit.
bool isReadOnly(const RemoteFileMessage& message) {
    if (message.kind() == RemoteFileMessage::Kind::ignored) return true;
    const auto* offer = std::get_if<RemoteFileMessage::Offer>(&message.value);
    return offer && offer->size > protocol::RemoteFileTransferLimits::maximumFileBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    std::optional<RemoteFileFrame> frame;
    try {
        frame = RemoteFileFrameCodec::decode(input);
    } catch (const RemoteWireError&) {
        return 0;
    } catch (const core::JsonReadError&) {
        return 0;
    } catch (const core::StrictJsonError&) {
        return 0;
    }
    if (const auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&frame->value)) {
        const std::vector<std::uint8_t> encoded = RemoteFileFrameCodec::encodeChunk(chunk->id, chunk->offset, chunk->payload);
        if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) std::abort();
        return 0;
    }
    const auto& message = std::get<RemoteFileMessage>(frame->value);
    std::vector<std::uint8_t> encoded;
    try {
        encoded = RemoteFileFrameCodec::encode(message);
    } catch (const RemoteWireError& error) {
        if (error.kind() == RemoteWireError::Kind::messageTooLarge) return 0;
        if (isReadOnly(message)) return 0;
        std::abort();
    }
    if (isReadOnly(message)) std::abort();
    if (RemoteFileFrameCodec::decode(encoded) != *frame) std::abort();
    return 0;
}
