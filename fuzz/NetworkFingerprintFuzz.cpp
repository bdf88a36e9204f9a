// The DTLS fingerprint reader and the device key record decoder on arbitrary bytes: neither may crash, a
// fingerprint found has the one normal form and reads back as itself, and a decoded record re-encodes to
// a record that decodes equal.
#include "LumorraNetwork/identity/NetworkIdentityError.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "LumorraNetwork/identity/NetworkKeyRecord.h"

#include <cstdlib>
#include <string>
#include <string_view>

using lumorra::network::NetworkIdentityError;
using lumorra::network::NetworkIdentityProof;
using lumorra::network::NetworkKeyRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::string> found = NetworkIdentityProof::fingerprint(text)) {
        // "sha-256 " and 32 pairs with 31 colons between them.
        if (found->size() != 8 + 32 * 2 + 31 || !found->starts_with("sha-256 ")) std::abort();
        if (NetworkIdentityProof::fingerprint("a=fingerprint:" + *found) != found) std::abort();
    }
    try {
        const NetworkKeyRecord record = NetworkKeyRecord::decode(std::span(data, size));
        if (NetworkKeyRecord::decode(record.encode()) != record) std::abort();
    } catch (const NetworkIdentityError&) {
    }
    return 0;
}
