#pragma once

#include <string_view>

namespace lumorra::host {

// What one typing of the stored password into the login window came to.
enum class HostAutoUnlockAttempt { unlocked, credentialRejected, unavailable, timedOut };

// "unlocked", "credentialRejected", "unavailable", "timedOut".
std::string_view attemptName(HostAutoUnlockAttempt attempt) noexcept;

}  // namespace lumorra::host
