#pragma once

#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"

#include <memory>
#include <string>

namespace lumorra::core {
class Runtime;
}

namespace lumorra::platform {
class DistributedNotificationCenter;
class MainBundle;
class PlatformPaths;
class UserDefaults;
}  // namespace lumorra::platform

namespace lumorra::host {

// The services a host session runs on in this process, over the system's own forms: the X display of
// `display` (capture, window list, XTest input, clipboard, covers and hotkeys), the sound server, logind
// and the keychain of `paths`. The hotkey center, local privacy mode and post-session hold are made here
// once; call it once per process.
struct MacRemoteSessionSystemServices {
    struct Process {
        core::Runtime* runtime = nullptr;
        std::shared_ptr<HostDiagLog> diag;
        std::shared_ptr<const platform::PlatformPaths> paths;
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<platform::DistributedNotificationCenter> distributed;
        std::shared_ptr<const platform::MainBundle> bundle;
        std::string display;  // the X display's name; empty reaches no display
    };

    static MacRemoteSessionServices make(const Process& process);
};

}  // namespace lumorra::host
