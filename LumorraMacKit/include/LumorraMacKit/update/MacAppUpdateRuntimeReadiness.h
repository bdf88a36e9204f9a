#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Whether the computer runtime of this installation is ready for an app update.
class MacAppUpdateRuntimeReadiness {
public:
    // Asks the running runtime, expecting this release.
    using Probe = std::function<boost::asio::awaitable<bool>(std::string expectedRelease)>;

    struct Inputs {
        bool production = false;  // secrets in the production keychain (a Developer ID build)
        std::optional<std::filesystem::path> bundledRuntime;
        std::filesystem::path homeDirectory;
        Probe probe;
    };

    // This process's inputs: its signature, the user's home and the runtime's local socket.
    static Inputs live();

    // Development builds are always ready; otherwise no bundled release is not ready, no configured
    // runtime is ready, and else the runtime's own answer decides. Never fails.
    static boost::asio::awaitable<bool> check(Inputs inputs);
};

}  // namespace lumorra::mackit
