/*
 * Reports microphone access as granted without asking anyone; request completes with true at once.
 */
#include "LumorraPlatform/audio/SystemMicrophoneAuthorization.h"

namespace lumorra::platform {

std::string SystemMicrophoneAuthorization::status() { return "authorized"; }

core::asio::awaitable<bool> SystemMicrophoneAuthorization::request() { co_return true; }

}  // namespace lumorra::platform
