#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace lumorra::webrtc {

// One diagnostic record: what kind of event it is and its values, every one already rendered as text.
struct WebRTCIceDiagnosticRecord {
    std::string kind;
    std::map<std::string, std::string> fields;

    // {"kind", "fields"}; reading requires both, and every field value must be a string.
    nlohmann::json toJson() const;
    static WebRTCIceDiagnosticRecord fromJson(const core::JsonReader& reader);

    bool operator==(const WebRTCIceDiagnosticRecord&) const = default;
};

}  // namespace lumorra::webrtc
