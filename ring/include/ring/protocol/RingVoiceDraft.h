#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumorra::ring {

// The conversation a voice draft is for.
struct RingConversation {
    std::string mode;
    std::string session;
    std::string source;

    // The three keys, all required.
    nlohmann::json toJson() const;
    static RingConversation fromJson(const core::JsonReader& reader);

    bool operator==(const RingConversation&) const = default;
};

// A voice draft kept in a recording's meta.
struct RingVoiceDraft {
    RingConversation target;
    std::string phase;
    std::string text;
    std::optional<std::string> failure;
    std::optional<core::Uuid> placement;
    std::optional<std::string> base;
    std::optional<std::string> composed;

    // "target", "phase" and "text" always; the optional keys only when present; the placement as
    // upper-case UUID text (either case is read).
    nlohmann::json toJson() const;
    static RingVoiceDraft fromJson(const core::JsonReader& reader);

    bool operator==(const RingVoiceDraft&) const = default;
};

}  // namespace lumorra::ring
