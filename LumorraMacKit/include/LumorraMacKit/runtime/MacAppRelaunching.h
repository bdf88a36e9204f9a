#pragma once

namespace lumorra::mackit {

// Relaunching the application. The runtime only holds one; nothing asks it to relaunch yet.
class MacAppRelaunching {
public:
    virtual ~MacAppRelaunching() = default;
};

}  // namespace lumorra::mackit
