// Diagnostic batches from arbitrary JSON: reading fails only with the JSON layer's errors, and an
// accepted batch written out as text and read again is the same batch.
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticBatch.h"

#include <cstdlib>

using lumorra::core::JsonReader;
using lumorra::webrtc::RemoteDiagnosticBatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RemoteDiagnosticBatch batch;
    try {
        const nlohmann::json json = lumorra::core::parseStrictJson(std::span<const std::uint8_t>(data, size));
        batch = RemoteDiagnosticBatch::fromJson(JsonReader(json));
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    const std::string text = lumorra::core::writeCanonicalJson(batch.toJson());
    const nlohmann::json again = lumorra::core::parseStrictJson(text);
    if (!(RemoteDiagnosticBatch::fromJson(JsonReader(again)) == batch)) std::abort();
    return 0;
}
