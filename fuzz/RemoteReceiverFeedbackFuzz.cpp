// The receiver-feedback codec on arbitrary bytes: it must not crash or throw anything but its own and
// the JSON layer's errors, and an accepted message must encode and decode back to itself. Re-encoding
// may only grow past the limit ("/" is written escaped, "1e3" as "1000"), which the codec reports as
// too large. The latest-only test must agree with decoding on every request frame.
#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cstdlib>
#include <variant>

using lumorra::protocol::RemoteVideoFeedbackCodec;
using lumorra::protocol::RemoteVideoFeedbackMessage;
using lumorra::protocol::RemoteWireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const bool latestOnly = RemoteVideoFeedbackCodec::requestsLatestOnly(input);
    RemoteVideoFeedbackMessage message;
    try {
        message = RemoteVideoFeedbackCodec::decode(input);
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    const bool isRequest = std::holds_alternative<RemoteVideoFeedbackMessage::Request>(message.value);
    if (latestOnly && !isRequest) std::abort();
    std::vector<std::uint8_t> wire;
    try {
        wire = RemoteVideoFeedbackCodec::encode(message, latestOnly);
    } catch (const RemoteWireError& error) {
        if (error.kind() == RemoteWireError::Kind::messageTooLarge && !isRequest) return 0;
        std::abort();
    }
    if (RemoteVideoFeedbackCodec::decode(wire) != message) std::abort();
    if (RemoteVideoFeedbackCodec::requestsLatestOnly(wire) != latestOnly) std::abort();
    return 0;
}
