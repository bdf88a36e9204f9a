// The diagnostics answer and path-artifact receipt decoders on arbitrary bytes: decoding must not
// crash, a diagnostics answer that passes keeps its bounds, and a receipt reads back the same from
// its JSON form.
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using lumorra::host::HostControlPlaneError;
using lumorra::host::HostControlPlaneWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const auto accepted = HostControlPlaneWire::decodeDiagnosticReceipt(bytes);
        if (accepted.size() > HostControlPlaneWire::maximumAcceptedDiagnostics) std::abort();
        for (const auto& id : accepted) {
            if (lumorra::core::graphemeCount(id) != HostControlPlaneWire::acceptedDiagnosticCharacters) std::abort();
        }
    } catch (const HostControlPlaneError&) {
    }
    try {
        const auto receipt = HostControlPlaneWire::decodePathArtifactReceipt(bytes);
        nlohmann::json form{{"ok", receipt.ok}, {"epoch", receipt.epoch}, {"index", receipt.index}};
        if (receipt.clock) form["clock"] = {{"s2", receipt.clock->s2}, {"s3", receipt.clock->s3}, {"node", receipt.clock->node}};
        const std::string text = lumorra::core::writeCanonicalJson(form);
        if (HostControlPlaneWire::decodePathArtifactReceipt(lumorra::core::asBytes(text)) != receipt) std::abort();
    } catch (const HostControlPlaneError&) {
    }
    return 0;
}
