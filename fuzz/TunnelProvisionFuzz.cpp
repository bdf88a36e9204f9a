// The provision decoder on arbitrary bytes: no crash; a relay origin is a ws or wss origin.
#include "LumorraMacKit/tunnel/TunnelProvision.h"

#include "LumorraCore/json/StrictJson.h"

#include <cstdlib>
#include <span>

using lumorra::mackit::TunnelProvision;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json value;
    try {
        value = lumorra::core::parseStrictJson(std::span<const std::uint8_t>(data, size));
    } catch (const lumorra::core::StrictJsonError&) {
        return 0;
    }
    if (const auto provision = TunnelProvision::decode(value)) {
        if (const auto origin = provision->relayOrigin()) {
            if (!origin->starts_with("ws://") && !origin->starts_with("wss://")) std::abort();
            if (origin->find('/', 6) != std::string::npos) std::abort();
        }
    }
    return 0;
}
