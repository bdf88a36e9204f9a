#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumorra::ring {

// The desktop draft made from a recording.
struct RingDesktopDraft {
    std::string phase;
    std::string text;
    std::optional<core::Uuid> placement;

    // "phase" and "text" always, "placement" (upper-case UUID text) only when present.
    nlohmann::json toJson() const;
    static RingDesktopDraft fromJson(const core::JsonReader& reader);

    bool operator==(const RingDesktopDraft&) const = default;
};

}  // namespace lumorra::ring
