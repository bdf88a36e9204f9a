#pragma once

#include "LumorraCore/async/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::core {

// "2026-12-19T07:30:05Z": UTC, whole seconds (a fraction is dropped, rounding down).
std::string formatInternetDateTime(WallPoint time);
// Exactly that form: four-digit year, valid calendar date and time of day, "T" and "Z" upper case,
// no fraction and no other offset; none otherwise.
std::optional<WallPoint> parseInternetDateTime(std::string_view text);
// The form with fractional seconds, which it requires: "2026-12-19T07:30:05.25Z" or with an offset
// "+01:00" / "-05:30". Digits past nanoseconds are dropped; none for any other text.
std::optional<WallPoint> parseFractionalInternetDateTime(std::string_view text);

}  // namespace lumorra::core
