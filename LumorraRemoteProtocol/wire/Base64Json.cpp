#include "wire/Base64Json.h"

#include "LumorraCore/text/Base64.h"

#include <string>

namespace lumorra::protocol::detail {

std::vector<std::uint8_t> requiredBase64(const core::JsonReader& reader, std::string_view key) {
    const core::JsonReader member = reader.field(key);
    auto bytes = core::base64Decode(member.read<std::string>());
    if (!bytes) throw core::JsonReadError(core::JsonReadFault::dataCorrupted, member.codingPath(), "not Base64 text");
    return std::move(*bytes);
}

}  // namespace lumorra::protocol::detail
