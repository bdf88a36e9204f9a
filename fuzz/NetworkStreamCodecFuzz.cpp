// The stream message decoder on arbitrary bytes: it must not crash, and a message it decodes must encode
// (unless the re-encoded control outgrows the limit, which escaping "/" can do) and decode equal.
#include "LumorraNetwork/peer/NetworkStreamCodec.h"
#include "LumorraNetwork/peer/NetworkStreamError.h"

#include <cstdlib>
#include <vector>

using lumorra::network::NetworkStreamCodec;
using lumorra::network::NetworkStreamError;
using lumorra::network::NetworkStreamFault;
using lumorra::network::NetworkStreamMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NetworkStreamMessage message;
    try {
        message = NetworkStreamCodec::decode(std::span(data, size));
    } catch (const NetworkStreamError&) {
        return 0;
    }
    std::vector<std::uint8_t> encoded;
    try {
        encoded = NetworkStreamCodec::encode(message);
    } catch (const NetworkStreamError& error) {
        if (error.kind() != NetworkStreamFault::tooLarge) std::abort();
        return 0;
    }
    if (NetworkStreamCodec::decode(encoded) != message) std::abort();
    return 0;
}
