/*
 * Passes URLs opened in a background process to the GUI process, launching one when none runs.
 * open queues the URLs, then delivers them at once, starts a launch, or leaves them to the launch
 * under way. launchFinished delivers what has gathered by then. pendingURLs is emptied only by a
 * successful delivery, so after a failure the next open tries the old URLs again along with the
 * new.
 */
#include "LumorraMacKit/agents/MacBackgroundOpenRouter.h"

#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/system/PlatformError.h"

#include <unistd.h>

namespace lumorra::mackit {

// The shared ownership set up here is what lets open call weak_from_this.
std::shared_ptr<MacBackgroundOpenRouter> MacBackgroundOpenRouter::make(
    std::function<std::optional<std::int64_t>()> existingGUI, std::function<void(LaunchCompletion)> launchGUI,
    std::function<void(std::int64_t, const std::vector<std::string>&)> deliver, ReportFailure reportFailure) {
    std::shared_ptr<MacBackgroundOpenRouter> router(new MacBackgroundOpenRouter());
    router->existingGUI = std::move(existingGUI);
    router->launchGUI = std::move(launchGUI);
    router->deliver = std::move(deliver);
    router->reportFailure = std::move(reportFailure);
    return router;
}

// The handoff is captured by reference and must outlive the router; the bundle is used only to
// work out the executable path.
std::shared_ptr<MacBackgroundOpenRouter> MacBackgroundOpenRouter::system(IsHelper isHelper,
                                                                         ReportFailure reportFailure,
                                                                         platform::GuiHandoff& handoff,
                                                                         const platform::MainBundle& bundle) {
    const std::string executable = MacAppExecutable::path(bundle, platform::SystemMainBundle::runningProgram().parent_path());
    const std::int64_t self = ::getpid();
    return make(
        [&handoff, executable, self, isHelper = std::move(isHelper)]() -> std::optional<std::int64_t> {
            for (const std::int64_t pid : handoff.runningInstances(executable)) {
                // Helpers run the same executable and so appear in the list too. With 40 as this
                // process, 41 a helper and 57 neither, the result is 57.
                if (pid != self && !isHelper(pid)) return pid;
            }
            return std::nullopt;
        },
        [&handoff, executable](LaunchCompletion completion) {
            launchNewInstance(handoff, executable, std::move(completion));
        },
        [&handoff](std::int64_t pid, const std::vector<std::string>& urls) { handoff.deliver(pid, urls); },
        std::move(reportFailure));
}

void MacBackgroundOpenRouter::launchNewInstance(platform::GuiHandoff& handoff, const std::string& executable,
                                                LaunchCompletion completion) {
    handoff.launch(executable, [completion = std::move(completion)](platform::GuiHandoff::LaunchOutcome outcome) {
        if (outcome.pid) {
            completion(*outcome.pid);
        } else if (outcome.error) {
            completion(outcome.error);
        } else {
            // Neither a process id nor an error still has to complete, or launching would stay
            // true and later URLs would only queue.
            completion(std::make_exception_ptr(platform::PlatformError(std::string(launchErrorDomain), 1)));
        }
    });
}

void MacBackgroundOpenRouter::open(std::vector<std::string> urls) {
    pendingURLs.insert(pendingURLs.end(), std::make_move_iterator(urls.begin()), std::make_move_iterator(urls.end()));
    // One launch at a time; these URLs go out when it finishes.
    if (launching) return;
    if (const auto pid = existingGUI()) {
        deliverPending(*pid);
        return;
    }
    // Set before the call, so that a completion arriving during launchGUI is not overwritten.
    launching = true;
    // A launch that ends after the router is gone is ignored.
    std::weak_ptr<MacBackgroundOpenRouter> weak = weak_from_this();
    launchGUI([weak](LaunchResult result) {
        if (const auto self = weak.lock()) self->launchFinished(std::move(result));
    });
}

void MacBackgroundOpenRouter::launchFinished(LaunchResult result) {
    // Cleared on failure too, so the next open can launch again.
    launching = false;
    if (std::holds_alternative<std::exception_ptr>(result)) {
        reportFailure(launchFailed);
        return;
    }
    // The list is asked again, and a GUI found there wins over the launch result: if the launch
    // reports 90 but the list gives 57, the URLs go to 57. The reported id serves when the list
    // has none yet.
    deliverPending(existingGUI().value_or(std::get<std::int64_t>(result)));
}

void MacBackgroundOpenRouter::deliverPending(std::int64_t pid) {
    try {
        deliver(pid, pendingURLs);
        // Reached only if deliver did not throw.
        pendingURLs.clear();
    } catch (...) {
        reportFailure(handoffFailed);
    }
}

}  // namespace lumorra::mackit
