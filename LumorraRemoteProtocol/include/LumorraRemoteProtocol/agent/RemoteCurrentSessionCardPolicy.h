#pragma once

namespace lumorra::protocol::RemoteCurrentSessionCardPolicy {

enum class Presentation { resolving, unmatched, matched };

// The current-session card never opens by itself.
inline constexpr bool autoOpens = false;

// Resolving while a resolution runs, whatever it matched so far.
constexpr Presentation presentation(bool uniqueMatch, bool isResolving) noexcept {
    if (isResolving) return Presentation::resolving;
    return uniqueMatch ? Presentation::matched : Presentation::unmatched;
}

}  // namespace lumorra::protocol::RemoteCurrentSessionCardPolicy
