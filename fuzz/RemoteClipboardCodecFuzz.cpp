// Decode arbitrary bytes as a clipboard frame. Decoding may fail only with the codec's documented errors;
// whatever decodes encodes again (unless a number's shortest form is longer than the one read, which may
// outgrow the limit) to bytes that decode to an equal frame.
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cstdlib>
#include <optional>

using namespace lumorra;
using protocol::RemoteClipboardCodec;
using protocol::RemoteClipboardFrame;
using protocol::RemoteWireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<RemoteClipboardFrame> frame;
    try {
        frame = RemoteClipboardCodec::decode(std::span<const std::uint8_t>(data, size));
    } catch (const RemoteWireError&) {
        return 0;
    } catch (const core::StrictJsonError&) {
        return 0;
    }
    std::vector<std::uint8_t> encoded;
    try {
        encoded = RemoteClipboardCodec::encode(*frame);
    } catch (const RemoteWireError& error) {
        if (error.kind() != RemoteWireError::Kind::messageTooLarge) std::abort();
        return 0;
    }
    if (RemoteClipboardCodec::decode(encoded) != *frame) std::abort();
    return 0;
}
