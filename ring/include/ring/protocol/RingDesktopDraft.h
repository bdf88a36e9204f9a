#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::ring {

// The phases of a desktop draft.
namespace RingDraftPhase {
inline constexpr std::string_view ready = "ready";          // a transcript waits to be inserted
inline constexpr std::string_view inserting = "inserting";  // handed to the UI shell for one insertion
inline constexpr std::string_view uncertain = "uncertain";  // an insertion may or may not have happened
inline constexpr std::string_view inserted = "inserted";
}  // namespace RingDraftPhase

// The desktop draft made from a recording.
struct RingDesktopDraft {
    std::string phase{RingDraftPhase::ready};
    std::string text;
    std::optional<core::Uuid> placement;

    // "phase" and "text" always, "placement" (upper-case UUID text) only when present.
    nlohmann::json toJson() const;
    static RingDesktopDraft fromJson(const core::JsonReader& reader);

    bool operator==(const RingDesktopDraft&) const = default;
};

}  // namespace lumorra::ring
