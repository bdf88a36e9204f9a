#pragma once

// The engine's records and trace lines stamp times as seconds of the clock's wall or uptime.

#include "LumorraCore/async/Clock.h"

#include <chrono>

namespace lumorra::webrtc::engine_time {

inline double seconds(core::Duration duration) { return std::chrono::duration<double>(duration).count(); }
inline double uptimeSeconds(const core::Clock& clock) { return seconds(clock.uptime().time_since_epoch()); }
inline double wallSeconds(const core::Clock& clock) { return seconds(clock.wall().time_since_epoch()); }

}  // namespace lumorra::webrtc::engine_time
