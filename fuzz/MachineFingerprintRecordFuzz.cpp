// The salt item and mirror decoders on arbitrary bytes: decoding must not crash, and a decoded value must
// read back the same from its encoding.
#include "LumorraMacKit/identity/MachineFingerprintMirror.h"
#include "LumorraMacKit/identity/MachineFingerprintSalt.h"

#include <cstdlib>

using lumorra::mackit::MachineFingerprintMirror;
using lumorra::mackit::MachineFingerprintSalt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto item = MachineFingerprintSalt::decode(bytes)) {
        if (MachineFingerprintSalt::decode(item->encode()) != item) std::abort();
    }
    if (const auto mirror = MachineFingerprintMirror::decode(bytes, std::nullopt)) {
        if (MachineFingerprintMirror::decode(mirror->encode(), mirror->hardware) != mirror) std::abort();
    }
    return 0;
}
