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
    // The accessibility answer alone: input routing asks it before every event, so it must be cheap. A
    // form whose check is costly answers what its last refresh found (checking once if none ran yet).
    virtual bool accessibility() const { return current().accessibility; }
    // Checks accessibility anew and keeps the answer for accessibility(). May block briefly: callers run
    // it off their actors (the session's trust monitor does, once a second).
    virtual bool refreshAccessibility() const { return accessibility(); }
};

}  // namespace lumorra::platform
