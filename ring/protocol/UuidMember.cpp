/*
 * Reads a JSON value as a UUID and throws with the value's path when its text does not parse.
 */
#include "protocol/UuidMember.h"

#include <string>

namespace lumorra::ring::detail {

core::Uuid readUuid(const core::JsonReader& reader) {
    auto uuid = core::Uuid::fromText(reader.read<std::string>());
    if (!uuid) throw core::JsonReadError(core::JsonReadError::Kind::dataCorrupted, reader.codingPath(), "not a UUID");
    return *uuid;
}

}  // namespace lumorra::ring::detail
