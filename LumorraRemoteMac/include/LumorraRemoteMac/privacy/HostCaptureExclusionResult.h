#pragma once

namespace lumorra::host {

// The screen capture's answer to a request to leave windows out.
enum class HostCaptureExclusionResult {
    applied,      // the capture now leaves exactly these windows out
    lockScreen,   // the capture shows the lock screen; as applied, and reported as screen_locked
    pending,      // not yet possible; ask again
    unavailable,  // the capture cannot leave windows out
};

}  // namespace lumorra::host
