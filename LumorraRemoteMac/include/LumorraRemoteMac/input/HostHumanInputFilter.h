#pragma once

#include "LumorraRemoteMac/input/HostEventPoster.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumorra::host {

// Which events count as a person's input: moves, button downs, drags, scrolls and key downs. Button
// and key releases and modifier changes do not.
struct HostHumanInputFilter {
    HostHumanInputFilter() = delete;

    static constexpr std::array<std::uint32_t, 9> types{5, 1, 3, 25, 6, 7, 27, 22, 10};

    static constexpr std::uint64_t mask = [] {
        std::uint64_t bits = 0;
        for (const std::uint32_t type : types)
            if (type < 64) bits |= std::uint64_t{1} << type;
        return bits;
    }();

    // Events that carry agent control's mark are never human, whatever their type.
    static constexpr bool isHuman(std::uint32_t type, std::int64_t userData) noexcept {
        return userData != HostEventPoster::agentControlMark && std::find(types.begin(), types.end(), type) != types.end();
    }
};

}  // namespace lumorra::host
