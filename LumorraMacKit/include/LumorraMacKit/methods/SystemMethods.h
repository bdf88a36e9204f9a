#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/desktop/HostComputerFocusProbe.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace lumorra::mackit {

// "system.hello" (what backend the UI shell talks to) and "system.agentFocus" (which coding agent is in
// front, at most one probe per minute for the whole process).
class SystemMethods {
public:
    static constexpr core::Duration focusProbeInterval = std::chrono::seconds(60);
    static constexpr std::size_t maximumDeviceIdGraphemes = 200;

    struct Dependencies {
        std::shared_ptr<const platform::MainBundle> bundle;
        bool productionKeychain = false;
        std::shared_ptr<platform::HostComputerFocusProbe> focusProbe;
        // Must outlive the table.
        core::Clock* clock = &core::defaultClock();
        // When the last focus probe started (continuous time); every table built with the same one
        // shares the rate window.
        std::shared_ptr<std::optional<core::ContinuousPoint>> lastFocusProbe =
            std::make_shared<std::optional<core::ContinuousPoint>>();
    };

    // The Linux bundle, the live focus probe over this machine's services on `runtime`'s executors, the
    // system clock, the storage policy's answer and the one rate window of the process.
    static NativeMethodTable handlers(core::Runtime& runtime);
    static NativeMethodTable handlers(Dependencies dependencies);
};

}  // namespace lumorra::mackit
