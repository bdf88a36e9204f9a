#pragma once

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// When an agent process restarts itself after a session.
struct RemoteHostSessionRecyclePolicy {
    RemoteHostSessionRecyclePolicy() = delete;

    static constexpr std::string_view captureRecoveryExhaustedCode = "remote_host_capture_recovery_exhausted";

    // Only after capture recovery gave up on a failure of the local capture: the process's capture
    // state is then beyond repair.
    static bool requiresProcessRestart(std::optional<std::string_view> closeCode,
                                       bool observedLocalCaptureFailure) noexcept;
};

}  // namespace lumorra::protocol
