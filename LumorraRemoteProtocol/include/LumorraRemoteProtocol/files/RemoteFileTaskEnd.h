#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// The totals of a finished version-2 task, sent by the side that ran it as the "taskEnd" message.
struct RemoteFileTaskEnd {
    core::Uuid task;
    RemoteFileHostDirection direction = RemoteFileHostDirection::toHost;
    std::int64_t ok = 0;      // items that completed
    std::int64_t failed = 0;  // items that failed
    std::string name = {};    // the task's display name
    std::int64_t count = 0;   // items in the task
    std::string dir = {};     // the host folder the task concerns, a wire path; may be empty

    bool operator==(const RemoteFileTaskEnd&) const = default;
};

}  // namespace lumorra::protocol
