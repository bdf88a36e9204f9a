#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::protocol {

// One item found by a recursive scan of a folder.
struct RemoteFileScanItem {
    std::vector<std::string> rel = {};  // relative to the scanned folder, the item's own name last
    bool isDirectory = false;
    std::uint64_t size = 0;       // 0 for a folder
    std::int64_t modifiedMs = 0;  // since 1970 UTC

    // "rel", "dir", "size" and "modifiedMs", all written and all required. `rel` is not checked here: the
    // messages that carry scan items require a valid relative path.
    nlohmann::json toJson() const;
    static RemoteFileScanItem fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteFileScanItem&) const = default;
};

}  // namespace lumorra::protocol
