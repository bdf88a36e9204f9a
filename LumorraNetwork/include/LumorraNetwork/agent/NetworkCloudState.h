#pragma once

#include <string_view>

namespace lumorra::network {

// The agent's link to the cloud, as the runtime reports it; its text goes into the status answer and the log.
enum class NetworkCloudState { signedOut, offline, connecting, connected, unenrolled, disabled, unsupported };

// "signed_out", "offline", "connecting", "connected", "unenrolled", "disabled", "unsupported".
std::string_view wireText(NetworkCloudState state) noexcept;

}  // namespace lumorra::network
