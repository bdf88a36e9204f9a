// Pairing and authorisation of a ring.

#include "ring/device/RingMacDevice.h"

#include "LumorraCore/text/Hex.h"

#include <algorithm>

namespace lumorra::ring {

std::optional<std::string> RingMacDevice::pairing(const std::vector<std::uint8_t>& value) {
    if (value.size() != 20 || value[0] != 1 || (value[1] & 0x01) == 0 || (value[2] == 0 && value[3] == 0))
        return std::nullopt;
    const std::span<const std::uint8_t> nonce(value.data() + 4, 16);
    if (std::all_of(nonce.begin(), nonce.end(), [](std::uint8_t byte) { return byte == 0; })) return std::nullopt;
    return core::hexEncode(nonce);
}

void RingMacDevice::authorize(const nlohmann::json& params, const DonePtr&) {
    requireAccount(params);
    throw RingFailure("ring_invalid");
}

}  // namespace lumorra::ring
