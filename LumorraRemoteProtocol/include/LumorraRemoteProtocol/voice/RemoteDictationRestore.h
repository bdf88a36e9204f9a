#pragma once

#include <cstdint>
#include <string_view>

namespace lumorra::protocol::RemoteDictationRestore {

// How many delete presses remove the typed text: its user-perceived characters.
std::int64_t deleteCount(std::string_view typed);

// The original is not empty, is not canonically equivalent to what was typed, and what was typed has at most
// RemoteDictationLimits::maxRestoreGraphemes characters.
bool canOffer(std::string_view originalTyped, std::string_view insertedTyped);

}  // namespace lumorra::protocol::RemoteDictationRestore
