#pragma once

namespace lumorra::platform {

// Asks the system to lock this user's screen. Blocks for the request; whether the screen did lock is
// for the caller to check.
class ScreenLockRequest {
public:
    virtual ~ScreenLockRequest() = default;
    // False when the request could not be made.
    virtual bool requestLock() = 0;
};

}  // namespace lumorra::platform
