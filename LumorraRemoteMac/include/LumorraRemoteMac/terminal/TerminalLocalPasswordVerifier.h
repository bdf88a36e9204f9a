#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/system/ConsoleSessionSource.h"
#include "LumorraPlatform/system/PasswordDirectory.h"
#include "LumorraRemoteMac/terminal/TerminalOSObservation.h"
#include "LumorraRemoteMac/terminal/TerminalPasswordOutcome.h"

#include <cstdint>
#include <vector>

namespace lumorra::host {

// Checks a password typed on a controller against the local account of this process's user, and only
// while the console is still in the state observed when the password was asked for. Blocks (the
// directory's check can take a while): callers run it on the blocking pool. Holds no state of its own.
class TerminalLocalPasswordVerifier {
public:
    static constexpr std::size_t kPasswordLimit = 4096;

    TerminalLocalPasswordVerifier(platform::ConsoleSessionSource& console, platform::WindowServer& windowServer,
                                  platform::PasswordDirectory& directory)
        : console_(console), windowServer_(windowServer), directory_(directory) {}

    // On every return `password` has been overwritten with zeros and emptied.
    TerminalPasswordOutcome verify(std::vector<std::uint8_t>& password, const TerminalOSObservation& expected);

private:
    platform::ConsoleSessionSource& console_;
    platform::WindowServer& windowServer_;
    platform::PasswordDirectory& directory_;
};

}  // namespace lumorra::host
