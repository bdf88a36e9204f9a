#pragma once

#include "LumorraPlatform/system/ScreenLockRequest.h"

namespace lumorra::platform {

// Linux: logind's Lock of this process's session on the system bus; the session's screen locker
// does the rest (and sets LockedHint, which the window server's session dictionary reports).
class SystemScreenLockRequest final : public ScreenLockRequest {
public:
    bool requestLock() override;
};

}  // namespace lumorra::platform
