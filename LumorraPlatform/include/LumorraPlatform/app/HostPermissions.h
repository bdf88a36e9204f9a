#pragma once

namespace lumorra::platform {

// Whether this process may capture the screen and may read and drive other programs (accessibility).
struct HostPermissionSnapshot {
    bool screenRecording = false;
    bool accessibility = false;
    // Both granted: the host can serve a controlled session.
    bool isReady() const { return screenRecording && accessibility; }
    bool operator==(const HostPermissionSnapshot&) const = default;
};

class HostPermissions {
public:
    virtual ~HostPermissions() = default;
    // Never fails: what cannot be checked reads as not granted.
    virtual HostPermissionSnapshot current() const = 0;
    // The accessibility answer alone: input routing asks it before every event, so a form whose whole
    // snapshot is costly answers this part by itself.
    virtual bool accessibility() const { return current().accessibility; }
};

}  // namespace lumorra::platform
