#pragma once

#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

class MacAppModel;
class MacRuntime;

// The remote-host agent process (`--remote-host`): the runtime that enrols, keeps presence, waits for
// claims and runs sessions, in the headless shell, kept the lock host by a 2 s loop.
class MacRemoteHostAgent {
public:
    MacRemoteHostAgent() = delete;

    // A local control plane for tests of the whole agent; see installControlPlaneOverride.
    static constexpr std::string_view controlPlaneOverrideVariable = "LUMORRA_CONTROL_PLANE_BASE_URL";
    static constexpr int overrideRefusedStatus = 64;

    // The mode's entry: the control-plane override, then run(). Returns only when the override is refused.
    static int main(const platform::EnvironmentLookup& environment, std::ostream& errors);
    // Never returns.
    [[noreturn]] static void run();

    // Whether process `pid` is one of the two agents, by its command line.
    static bool isHelper(std::int64_t pid);
    static bool isHelperArguments(std::span<const std::string> arguments);

    // Reads the override once: none or empty changes nothing (true); a loopback http(s) URL becomes the
    // shared endpoints' one endpoint (true); anything else is refused with one line on `errors` (false).
    static bool installControlPlaneOverride(const platform::EnvironmentLookup& environment, std::ostream& errors);

    // The runtime the start step built; none before it ran. Main thread only.
    static const std::shared_ptr<MacRuntime>& runtime();

    static constexpr std::chrono::seconds lockHostRetryInterval{2};
};

}  // namespace lumorra::mackit
