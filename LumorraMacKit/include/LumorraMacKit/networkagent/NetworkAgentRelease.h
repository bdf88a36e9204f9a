#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// Which build of the executable a network agent runs: "<seconds>.<nanoseconds>-<size>" of the file's
// modification time and size. The agent reports the release it was started from; a different one on disk
// means the app was updated under it.
struct NetworkAgentRelease {
    // Nothing when the file cannot be examined.
    static std::optional<std::string> of(const std::string& executable);
};

}  // namespace lumorra::mackit
