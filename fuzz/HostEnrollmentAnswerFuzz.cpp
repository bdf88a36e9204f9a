// The three enrolment answer decoders on arbitrary bytes: decoding must not crash, and a decoded answer
// must read back the same from its encoding.
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentWire.h"

#include <cstdlib>

using lumorra::host::HostEnrollmentError;
using lumorra::host::HostEnrollmentWire;

namespace {

template <class Decode, class Encode>
void roundTrip(std::span<const std::uint8_t> bytes, Decode decode, Encode encode) {
    try {
        const auto value = decode(bytes);
        const std::string encoded = encode(value);
        if (decode(lumorra::core::asBytes(encoded)) != value) std::abort();
    } catch (const HostEnrollmentError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    roundTrip(bytes, HostEnrollmentWire::decodeStartResponse, HostEnrollmentWire::encodeStartResponse);
    roundTrip(bytes, HostEnrollmentWire::decodeProveResponse, HostEnrollmentWire::encodeProveResponse);
    roundTrip(bytes, HostEnrollmentWire::decodePollResponse, HostEnrollmentWire::encodePollResponse);
    return 0;
}
