#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// One display of the host. The coding reads and writes every key without checking bounds; the
// host-message codec checks them.
struct RemoteDisplayInfo {
    std::string id;  // the decimal text of the display's system identifier
    double frameX = 0;  // frame in the host's global space, in points
    double frameY = 0;
    double frameWidth = 0;
    double frameHeight = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool isMain = false;

    // Every key is required when reading.
    nlohmann::json toJson() const;
    static RemoteDisplayInfo fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteDisplayInfo&) const = default;
};

}  // namespace lumorra::protocol
