#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentPaneBindingRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The rules of a list of pane bindings, oldest first.
namespace lumorra::protocol::RemoteAgentPaneBindingStore {

inline constexpr std::size_t capacity = 128;

// The newest record of this device and surface (exact, case-sensitive), of `engine` when one is given.
std::optional<RemoteAgentPaneBindingRecord> lookup(std::string_view sourceDeviceId, std::string_view surfaceId,
                                                   std::optional<RemoteAgentEngine> engine,
                                                   std::span<const RemoteAgentPaneBindingRecord> records);

// `records` without any record of the same device and surface, with `record` appended, cut to the
// newest `capacity`.
std::vector<RemoteAgentPaneBindingRecord> upsert(const RemoteAgentPaneBindingRecord& record,
                                                 std::vector<RemoteAgentPaneBindingRecord> records);

// The records of a strict JSON array; none when the text is not one or any element does not read.
std::optional<std::vector<RemoteAgentPaneBindingRecord>> decode(std::span<const std::uint8_t> bytes);
// The records as a JSON array; none when a text is not valid UTF-8.
std::optional<std::string> encode(std::span<const RemoteAgentPaneBindingRecord> records);

}  // namespace lumorra::protocol::RemoteAgentPaneBindingStore
