#pragma once

namespace lumorra::mackit {

// The main application's registration to open at login.
class MacLaunchAtLoginServing {
public:
    virtual ~MacLaunchAtLoginServing() = default;
    // Registers the application; the service manager's error is thrown as it comes.
    virtual void registerMainApp() = 0;
};

}  // namespace lumorra::mackit
