// The uploader's state file from arbitrary bytes: decoding fails only with the JSON layer's errors, and
// decoded bindings written out and read again are the same bindings.
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"

#include <cstdlib>

using lumorra::webrtc::RemoteDiagnosticUploader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<RemoteDiagnosticUploader::Binding> bindings;
    try {
        bindings = RemoteDiagnosticUploader::decodeState(std::span<const std::uint8_t>(data, size));
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    const std::string text = RemoteDiagnosticUploader::encodeState(bindings);
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!(RemoteDiagnosticUploader::decodeState(bytes) == bindings)) std::abort();
    return 0;
}
