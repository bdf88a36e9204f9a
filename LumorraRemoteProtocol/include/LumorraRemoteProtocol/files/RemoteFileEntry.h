#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteProtocol/files/RemoteFileRootKind.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// One item of a folder listing. Only the entries of a version-2 top-level listing carry `kind` and
// `target`, and then both.
struct RemoteFileEntry {
    std::string name = {};        // a single path component
    bool isDirectory = false;     // packages count as folders
    std::uint64_t size = 0;       // 0 for a folder
    std::int64_t modifiedMs = 0;  // since 1970 UTC; 0 when it cannot be read
    std::optional<RemoteFileRootKind> kind = std::nullopt;
    std::optional<std::string> target = std::nullopt;  // the absolute wire path of the place

    // The target when there is one, else the name.
    const std::string& id() const noexcept { return target ? *target : name; }

    // "name", "dir", "size", "modifiedMs" always; "kind" and "target" only when present, never null.
    nlohmann::json toJson() const;
    // The four required keys with their exact types; a missing or null "kind" or "target" is absent. The
    // name and target are not checked here: the messages that carry entries do that.
    static RemoteFileEntry fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteFileEntry&) const = default;
};

}  // namespace lumorra::protocol
