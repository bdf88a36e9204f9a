#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"

#include <cstdint>
#include <optional>
#include <string_view>

// How one child of a listed folder becomes an entry, apart from reading it from the disk.
namespace lumorra::protocol::RemoteFileListingRules {

enum class ChildType { folder, regularFile, other };

struct Timestamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;  // 0 to 999,999,999, also before 1970
};

// What the disk said of a child; an absent value could not be read.
struct ChildFacts {
    ChildType type = ChildType::other;
    std::optional<std::int64_t> size;
    std::optional<Timestamp> modified;
};

// Milliseconds since 1970, truncated toward zero; 0 when the time is absent.
std::int64_t modifiedMs(const std::optional<Timestamp>& modified) noexcept;

// The entry of a child, or none when it is left out: a name that is no valid wire name or begins with
// ".", facts that could not be read, and anything but a folder or a regular file (links are not followed).
std::optional<RemoteFileEntry> entry(std::string_view name, const std::optional<ChildFacts>& facts);

}  // namespace lumorra::protocol::RemoteFileListingRules
