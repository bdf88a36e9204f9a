#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputKind.h"

#include <array>
#include <chrono>
#include <cstddef>

// What both sides of redundant input agree on.
namespace lumorra::protocol::RemoteInputRedundancyPolicy {

// When the three fast copies of one event go out, from the start of the copies.
inline constexpr std::array<std::chrono::milliseconds, 3> fastCopyDelays{
    std::chrono::milliseconds(0), std::chrono::milliseconds(20), std::chrono::milliseconds(60)};

// How many early arrivals a receiver's sequencer holds.
inline constexpr std::size_t maximumHeldEvents = 64;

// "pointer.button", "keyboard.key" and "keyboard.text" get fast copies.
bool isFastPathKind(const RemoteInputKind& kind) noexcept;

}  // namespace lumorra::protocol::RemoteInputRedundancyPolicy
