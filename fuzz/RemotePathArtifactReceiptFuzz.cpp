// Path-artifact receipts from arbitrary bytes: decoding fails only with the JSON layer's errors, and an
// accepted receipt encoded and decoded again is the same receipt.
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathArtifactReceipt.h"

#include <cstdlib>
#include <string>

using lumorra::webrtc::RemotePathArtifactReceipt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RemotePathArtifactReceipt receipt;
    try {
        receipt = RemotePathArtifactReceipt::decode(std::span<const std::uint8_t>(data, size));
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    const std::string text = receipt.encode();
    if (!(RemotePathArtifactReceipt::decode(lumorra::core::asBytes(text)) == receipt)) std::abort();
    return 0;
}
