#pragma once

// How much of the controller's screen the keyboard covers, in points.
namespace lumorra::protocol::RemoteKeyboardOverlap {

// The on-screen computer keyboard's panel: at most the container less the reserved chrome, 60 % of
// the container and 324; 0 for a non-finite argument.
double computerPanelHeight(double containerHeight, double reservedChromeHeight) noexcept;
// The system keyboard's overlap from its top edge: at most 55 % of the container; a top edge in the
// upper 28 % (a floating or undocked keyboard) counts as 336. 0 when it covers nothing.
double height(double keyboardMinY, double containerHeight) noexcept;
// How far the chrome moves up: the overlap less the bottom safe area, at least 0.
double chromeLift(double keyboardOverlap, double bottomSafeArea) noexcept;

}  // namespace lumorra::protocol::RemoteKeyboardOverlap
