#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteProtocol/presentation/RemoteTraceStage.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumorra::protocol {

// One frame or input passed one stage at a monotonic time, under a trace identifier and sequence.
struct RemoteTraceEvent {
    std::string traceId;
    std::uint64_t sequence = 0;
    RemoteTraceStage stage;
    std::uint64_t monotonicNs = 0;
    std::optional<std::uint64_t> frameId;        // for frame stages
    std::optional<std::uint64_t> inputSequence;  // for input stages
    std::map<std::string, std::string> attributes;

    // Keys named as the fields; "frameId" and "inputSequence" only when present, "attributes"
    // always (an empty object when there are none). Reading requires every other key.
    nlohmann::json toJson() const;
    static RemoteTraceEvent fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteTraceEvent&) const = default;
};

}  // namespace lumorra::protocol
