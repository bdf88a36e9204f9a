#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <cstdint>
#include <set>
#include <vector>

namespace lumorra::host {

enum class HostLocalPrivacyInputDecision { pass, swallow, release };

// The rule of the local privacy input blocker: hardware keyboard, pointer, tablet and gesture input is
// swallowed, except a release chord; anything a process posted passes.
struct HostLocalPrivacyInputFilter {
    static const std::set<std::uint32_t>& blockedRawTypes();
    static std::uint64_t mask();

    static HostLocalPrivacyInputDecision decide(std::uint32_t type, std::int64_t sourcePID, std::uint16_t keyCode,
                                                protocol::RemoteKeyModifiers modifiers, bool isRepeat,
                                                const std::vector<HostPrivacyHotkey>& releases);
};

}  // namespace lumorra::host
