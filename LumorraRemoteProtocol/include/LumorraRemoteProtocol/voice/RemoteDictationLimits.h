#pragma once

#include <cstdint>

namespace lumorra::protocol::RemoteDictationLimits {

inline constexpr double maxDurationSeconds = 300.0;     // longest recording of one dictation
inline constexpr double polishTimeoutSeconds = 6.0;     // longest wait for the polishing service
inline constexpr std::int64_t polishMinGraphemes = 20;  // shortest text worth polishing
inline constexpr double restoreWindowSeconds = 4.0;     // how long a restore is offered
inline constexpr double confirmationSeconds = 1.5;      // how long a plain confirmation stays
inline constexpr std::int64_t maxRestoreGraphemes = 1000;  // longest typed text that may be restored
inline constexpr std::int64_t restoreBatchPresses = 16;    // delete presses per batch while restoring

}  // namespace lumorra::protocol::RemoteDictationLimits
