#pragma once

#include "LumorraRemoteProtocol/input/RemotePointerDelta.h"
#include "LumorraRemoteProtocol/wire/RemotePoint.h"

#include <cstdint>

namespace lumorra::protocol {

enum class RemoteScrollWheelStep { up, down };

// What a drag on the scroll wheel does: nothing decided yet, or move the wheel.
enum class RemoteScrollWheelDragRole { undecided, relocate };

// The on-screen scroll wheel: fixed steps while pressed, repeats while held, finger travel as scroll
// pixels, and dragging it to a new place. Lengths in points, times in seconds.
namespace RemoteScrollWheelPolicy {

inline constexpr double stepPoints = 20;
inline constexpr double fingerGain = 3.6;
inline constexpr double firstRepeatDelay = 0.16;
inline constexpr double repeatInterval = 0.055;
inline constexpr double relocateHold = 0.32;
inline constexpr double relocateSlop = 14;
inline constexpr double pressScale = 0.88;
inline constexpr double wheelWidth = 48;
inline constexpr double wheelHeight = 148;
inline constexpr double dockGap = 8;
inline constexpr double edgeInset = 8;
inline constexpr double portraitClusterPadding = 10;
inline constexpr double landscapeClusterPadding = 10;

// +20 up, -20 down.
double stepDelta(RemoteScrollWheelStep step) noexcept;
// Repeats due after holding for `elapsed`: the first at 0.16 s, then one every 0.055 s; 0 before and
// for a time that is not finite. Saturates at the largest Int64.
std::int64_t extraHoldSteps(double elapsed) noexcept;
// Finger travel in scroll pixels; (0, 0) unless both are finite.
RemotePointerDelta pixels(double dx, double dy) noexcept;
// Relocate after 14 points of travel on either axis or 0.32 s of holding; undecided for any
// non-finite argument.
RemoteScrollWheelDragRole dragRole(double elapsed, double translationX, double translationY) noexcept;
// The origin moved by the translation; the origin itself unless all four are finite.
RemotePoint liveRelocateCenter(double originX, double originY, double translationX, double translationY) noexcept;
bool shouldPersistPlacement(RemoteScrollWheelDragRole role, bool phaseEnded) noexcept;

}  // namespace RemoteScrollWheelPolicy

}  // namespace lumorra::protocol
