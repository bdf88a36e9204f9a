#pragma once

#include "LumorraRemoteProtocol/tasks/RemoteFileTask.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::protocol {

// The saved task list, in queue order.
struct RemoteFileTaskSnapshot {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    std::vector<RemoteFileTask> tasks;

    RemoteFileTaskSnapshot() = default;
    explicit RemoteFileTaskSnapshot(std::vector<RemoteFileTask> tasks) : tasks(std::move(tasks)) {}

    // Compact JSON, keys sorted at every level, "/" written as "\/". Throws core::JsonWriteError for a
    // non-finite double.
    std::vector<std::uint8_t> encoded() const;
    // Any version number reads. Throws core::StrictJsonError or core::JsonReadError.
    static RemoteFileTaskSnapshot decode(std::span<const std::uint8_t> bytes);

    bool operator==(const RemoteFileTaskSnapshot&) const = default;
};

}  // namespace lumorra::protocol
