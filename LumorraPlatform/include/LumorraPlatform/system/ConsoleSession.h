#pragma once

namespace lumorra::platform {

// Whether this process belongs to the login session that owns the console: a prompt meant for the user
// in front is offered only there (not to a remote login or a user switched away).
class ConsoleSession {
public:
    virtual ~ConsoleSession() = default;
    virtual bool isOnConsole() = 0;
};

}  // namespace lumorra::platform
