// The pending trust-event file on arbitrary bytes: decoding must not crash, and a record it decodes
// must read back the same from its encoding.
#include "LumorraMacKit/origin/LumorraOriginPending.h"

#include <cstdlib>
#include <exception>

using lumorra::mackit::LumorraOriginPending;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LumorraOriginPending pending;
    try {
        pending = LumorraOriginPending::decode(std::span<const std::uint8_t>(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string text = pending.encode();
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (LumorraOriginPending::decode(bytes) != pending) std::abort();
    return 0;
}
