/*
 * Converts recording ids to and from hex text and JSON, and hashes them for use as keys in
 * unordered containers. Unreadable hex gives nullopt, while unreadable JSON throws.
 */
#include "ring/protocol/RecordingID.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Hex.h"

#include <string_view>

namespace lumorra::ring {

std::string RecordingID::hex() const { return core::hexEncode(bytes); }

std::optional<RecordingID> RecordingID::fromHex(std::string_view text) {
    // 32 digits make the 16 bytes that PacketReader::id takes from a packet.
    if (text.size() != 32) return std::nullopt;
    auto decoded = core::hexDecode(text);
    if (!decoded) return std::nullopt;
    return RecordingID{std::move(*decoded)};
}

nlohmann::json RecordingID::toJson() const { return {{"bytes", core::base64Encode(bytes)}}; }

RecordingID RecordingID::fromJson(const core::JsonReader& reader) {
    const auto field = reader.field("bytes");
    auto decoded = core::base64Decode(field.read<std::string>());
    // The error carries the field's path, so the caller can tell which id was bad.
    if (!decoded)
        throw core::JsonReadError(core::JsonReadError::Kind::dataCorrupted, field.codingPath(), "not base64");
    return RecordingID{std::move(*decoded)};
}

}  // namespace lumorra::ring

// Views the raw bytes as characters without copying; equal bytes give equal hashes.
std::size_t std::hash<lumorra::ring::RecordingID>::operator()(const lumorra::ring::RecordingID& id) const noexcept {
    const std::string_view view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
    return std::hash<std::string_view>{}(view);
}
