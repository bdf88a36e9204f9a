#pragma once

#include "LumorraPlatform/system/PlatformDictionary.h"
#include "LumorraRemoteProtocol/agent/AgentControlReason.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Whether a person must take over, from what the system shows: a locked screen, secure keyboard
// entry, or an authentication prompt of the system's own prompt processes at or above the modal-panel
// level. Pure.
namespace HostSystemDialogPolicy {

// Matched exactly, letter case included.
inline constexpr std::string_view ownerNames[] = {"SecurityAgent", "coreautha"};

// First match wins: locked, then secure input, then the first prompt window in list order.
// `windows` are window-list entries; a missing or non-numeric layer counts as the smallest integer.
std::optional<protocol::AgentControlReason> needsHuman(bool locked, bool secureInput,
                                                       const std::vector<platform::PlatformDictionary>& windows,
                                                       std::int64_t modalPanelLevel);

}  // namespace HostSystemDialogPolicy

}  // namespace lumorra::host
