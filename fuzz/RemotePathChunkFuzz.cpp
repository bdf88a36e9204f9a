// Path-trace chunks from arbitrary bytes: decoding fails only with the JSON layer's errors, and an
// accepted chunk encoded and decoded again is the same chunk.
#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"

#include <cstdlib>

using lumorra::webrtc::RemotePathChunk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RemotePathChunk chunk;
    try {
        chunk = RemotePathChunk::decode(std::span<const std::uint8_t>(data, size));
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    if (!(RemotePathChunk::decode(chunk.encode()) == chunk)) std::abort();
    return 0;
}
