#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::ring {

// The identifier of one recording on the ring: 16 bytes on the wire and in every id this system makes.
// A decoded JSON form keeps whatever byte string was stored.
struct RecordingID {
    std::vector<std::uint8_t> bytes;

    // Two lower-case hex digits per byte: 32 characters for a 16-byte id.
    std::string hex() const;
    // Exactly 32 hex digits in either case; nullopt for any other text.
    static std::optional<RecordingID> fromHex(std::string_view text);

    // {"bytes": standard base64 with padding}.
    nlohmann::json toJson() const;
    static RecordingID fromJson(const core::JsonReader& reader);

    bool operator==(const RecordingID&) const = default;
};

}  // namespace lumorra::ring

template <>
struct std::hash<lumorra::ring::RecordingID> {
    std::size_t operator()(const lumorra::ring::RecordingID& id) const noexcept;
};
