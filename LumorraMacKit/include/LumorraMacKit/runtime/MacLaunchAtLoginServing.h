#pragma once

namespace lumorra::mackit {

// The main application's registration to open at login.
class MacLaunchAtLoginServing {
public:
    virtual ~MacLaunchAtLoginServing() = default;
    // Registers the application; the service manager's error is thrown as it comes.
    virtual void registerApp() = 0;
    // The service manager's raw status number: 0 not registered, 1 enabled, 2 requires approval, 3 and
    // above not found (macLaunchAtLoginStatusOf).
    virtual int status() = 0;
};

}  // namespace lumorra::mackit
