#pragma once

namespace lumorra::platform {

// Whether keyboard input is being kept for a password prompt, so that nothing else may type now.
class SecureInputProbe {
public:
    virtual ~SecureInputProbe() = default;

    // Any thread; may block for one round trip to the input system.
    virtual bool secureInputEnabled() = 0;
};

}  // namespace lumorra::platform
