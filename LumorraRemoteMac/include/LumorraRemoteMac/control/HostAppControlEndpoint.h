#pragma once

#include <filesystem>
#include <optional>

namespace lumorra::host {

// The app-control socket that the method server opens for the signed-in account. The serving
// endpoint comes with app control; until then this holds where its socket lives.
class HostAppControlEndpoint {
public:
    // `<home>/.lumorra/app-control/app-control.sock`; none when it does not fit a socket address
    // (more than 103 UTF-8 bytes), in which case app control is never served.
    static std::optional<std::filesystem::path> socketPath(const std::filesystem::path& home);
};

}  // namespace lumorra::host
