// The host identity record decoder on arbitrary bytes: decoding must not crash, and a decoded record must
// read back the same from its encoding.
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "LumorraRemoteMac/identity/HostIdentityRecord.h"

#include <cstdlib>

using lumorra::host::HostIdentityError;
using lumorra::host::HostIdentityRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HostIdentityRecord record;
    try {
        record = HostIdentityRecord::decode({data, size});
    } catch (const HostIdentityError&) {
        return 0;
    }
    if (HostIdentityRecord::decode(record.encode()) != record) std::abort();
    return 0;
}
