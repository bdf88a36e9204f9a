#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/agents/MacBackgroundApplicationDelegate.h"
#include "LumorraMacKit/agents/MacBackgroundOpenRouter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::mackit {

// The headless shell every long-running agent mode runs in: the main context on the main thread, the
// mode's work started once the loop runs, SIGTERM and quit requests turned into one prepare-for-exit
// step of at most 3 s, and reopen and open-URL requests passed on to the graphical app.
class MacBackgroundApplication {
public:
    using IsHelper = MacBackgroundOpenRouter::IsHelper;
    using PrepareForExit = MacBackgroundApplicationDelegate::PrepareForExit;
    using ReportFailures = MacBackgroundOpenRouter::ReportFailure;
    using ExitProcess = std::function<void(int status)>;

    // What `run` sets up, before the loop runs.
    struct Shell {
        std::shared_ptr<MacBackgroundOpenRouter> router;
        std::shared_ptr<MacBackgroundApplicationDelegate> delegate;
        ExitProcess exitProcess;

        // An ordinary quit request: the delegate's rules decide whether the process ends (status 0)
        // now, after the prepare step, or not at all.
        void requestQuit() const;
    };

    // Never returns; call it on the main thread. Only with `prepareForExit` is SIGTERM caught (its
    // default action ends the process otherwise); the process exits 0 once the step has finished or
    // timed out, and 0 if the loop ever stops.
    [[noreturn]] static void run(core::Runtime& runtime, IsHelper isHelper, std::function<void()> start,
                                 std::optional<PrepareForExit> prepareForExit, ReportFailures reportFailures);

    // The shell over `main` and the given services; `handoff`, `bundle` and `clock` must outlive it.
    static Shell install(core::asio::io_context& main, core::Clock& clock, platform::GuiHandoff& handoff,
                         const platform::MainBundle& bundle, IsHelper isHelper, std::function<void()> start,
                         std::optional<PrepareForExit> prepareForExit, ReportFailures reportFailures,
                         ExitProcess exitProcess);
};

}  // namespace lumorra::mackit
