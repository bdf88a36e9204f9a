#pragma once

#include "LumorraCore/async/Clock.h"

#include <string>
#include <string_view>

namespace lumorra::core {

// One line of a plain-text trace file: `time` in UTC to whole seconds ("2026-03-01T09:15:27Z", whatever
// the local time zone), one space, `message` unchanged (line feeds in it stay), one line feed.
std::string traceLine(WallPoint time, std::string_view message);

}  // namespace lumorra::core
