#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "LumorraCore/async/Clock.h"

namespace lumorra::protocol::detail {

// "2026-12-19T07:30:05Z": UTC, whole seconds (a fraction is dropped, rounding down).
std::string formatInternetDateTime(core::WallPoint time);
// Exactly that form: four-digit year, valid calendar date and time of day, "T" and "Z" upper case,
// no fraction and no other offset; none otherwise.
std::optional<core::WallPoint> parseInternetDateTime(std::string_view text);

}  // namespace lumorra::protocol::detail
