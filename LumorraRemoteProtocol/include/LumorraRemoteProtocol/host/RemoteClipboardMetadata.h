#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// A clipboard item announced by its metadata; the clipboard channel carries the same record.
struct RemoteClipboardMetadata {
    std::string changeId;     // the clipboard change it describes
    std::string uniformType;  // uniform type identifier of the content
    std::int64_t byteCount = 0;
    std::string sha256;       // hexadecimal digest of the content

    // All four keys are required.
    nlohmann::json toJson() const;
    static RemoteClipboardMetadata fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteClipboardMetadata&) const = default;
};

}  // namespace lumorra::protocol
