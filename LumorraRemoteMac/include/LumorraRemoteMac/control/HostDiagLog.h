#pragma once

#include <string_view>

namespace lumorra::host {

// The host trace log: each message becomes one line (an ISO-8601 time, a space, the message). Writing
// never fails towards its caller.
class HostDiagLog {
public:
    virtual ~HostDiagLog() = default;
    virtual void log(std::string_view message) = 0;
};

}  // namespace lumorra::host
