// The ring store's meta.json and receipt files on arbitrary bytes: decoding must not crash, and a decoded
// value must read back equal from its own encoding.
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "ring/store/RingRecordStore.h"

#include <cstdlib>
#include <exception>

using lumorra::ring::RingRecordStore;

namespace {

template <class T>
void roundTrip(std::span<const std::uint8_t> bytes) {
    T value;
    try {
        const auto json = lumorra::core::parseStrictJsonObject(bytes);
        if (!json) return;
        value = T::fromJson(lumorra::core::JsonReader(*json));
    } catch (const std::exception&) {
        return;
    }
    const std::string text = lumorra::core::writeCanonicalJson(value.toJson());
    const auto again = lumorra::core::parseStrictJsonObject(lumorra::core::asBytes(text));
    if (!again || T::fromJson(lumorra::core::JsonReader(*again)) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    roundTrip<RingRecordStore::Meta>(bytes);
    roundTrip<RingRecordStore::Receipt>(bytes);
    return 0;
}
