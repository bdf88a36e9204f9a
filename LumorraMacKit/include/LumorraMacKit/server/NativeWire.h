#pragma once

#include "LumorraMacKit/server/NativeJSON.h"
#include "LumorraMacKit/server/NativeRequest.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The line codec of the method protocol. Every line it writes ends in one line feed, has its object
// members sorted by key at every depth and leaves "/" unescaped.
class NativeWire {
public:
    static constexpr std::size_t maxLineBytes = 65536;

    // A request line without its terminator, or nothing when it is not one: longer than maxLineBytes,
    // not strict JSON, not an object, no integral "id" of magnitude below 2^53, no non-empty "method",
    // a "params" that is not an object, or a "terminal." method whose keys are not exactly "id",
    // "method" and "params". A missing "params" means an empty object.
    static std::optional<NativeRequest> decodeRequest(std::span<const std::uint8_t> line);
    static std::optional<NativeRequest> decodeRequest(std::string_view line);

    // {"id":N,"result":...}; {"error":"native_encode_failed","id":N} when the value has no JSON text
    // (a non-finite number, a string that is not UTF-8).
    static std::string result(std::int64_t id, const NativeJSON& value);
    // {"error":"<code>","id":N}
    static std::string error(std::int64_t id, std::string_view code);
    // {"data":...,"event":"<name>"}; {"error":"native_encode_failed"} when it has no JSON text.
    static std::string event(std::string_view name, const NativeJSON& data);
};

}  // namespace lumorra::mackit
