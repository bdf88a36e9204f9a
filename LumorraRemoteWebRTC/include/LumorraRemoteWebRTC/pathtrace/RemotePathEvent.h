#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace lumorra::webrtc {

// One timed stage event of the media path: seconds of uptime (or of a native packet log's own clock)
// and up to 12 named numbers. Keys "stage", "time", "values", all required when read.
struct RemotePathEvent {
    std::string stage;
    double time = 0;
    std::map<std::string, double> values;

    nlohmann::json toJson() const;
    static RemotePathEvent fromJson(const core::JsonReader& reader);

    bool operator==(const RemotePathEvent&) const = default;
};

}  // namespace lumorra::webrtc
