#pragma once

#include <stddef.h>

namespace lumorra::launchers {

// A drain request is "D", 64 lower-case hexadecimal characters and a newline; its marker is
// "__LUMORRA_DRAIN_", the same 64 characters and "__", with no newline.
constexpr size_t drainHexLength = 64;
constexpr size_t drainLineLength = 1 + drainHexLength;  // without the newline
constexpr size_t drainMarkerLength = 16 + drainHexLength + 2;

// The verdict on one request line (`length` bytes before its newline): 0 when it is a drain request,
// 79 when its length or first byte is wrong, 80 when a place holds anything but 0-9 or a-f.
int drainLineStatus(const char* line, size_t length);

// Writes the marker of a request that passed drainLineStatus into `marker`.
void composeDrainMarker(const char* line, char (&marker)[drainMarkerLength]);

}  // namespace lumorra::launchers
