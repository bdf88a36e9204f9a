/*
 * Binds the replaceable setup steps to a shared HermesProviderSetup and a clock. live() fills the
 * struct with plain lambdas that call the coroutines above it, and the setup lives as long as one
 * of those lambdas or a suspended coroutine holds it.
 */
#include "tunnel/NativeProviderSetupSteps.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/tunnel/HermesProviderSetup.h"

#include <vector>

namespace lumorra::mackit {

namespace {

// Takes the setup by value, so the coroutine frame owns a reference. A coroutine lambda would read
// its captures through the closure, which may be destroyed while the call is suspended.
core::asio::awaitable<bool> probeWith(std::shared_ptr<const HermesProviderSetup> setup) {
    co_return co_await setup->ollamaIsRunning();
}

core::asio::awaitable<std::filesystem::path> applicationWith(std::shared_ptr<const HermesProviderSetup> setup) {
    co_return co_await setup->ensureApplication();
}

core::asio::awaitable<void> startWith(std::shared_ptr<const HermesProviderSetup> setup,
                                      std::filesystem::path application) {
    // Hidden and in the background: the app learns it through its "hidden" argument.
    std::vector<std::string> arguments{"-g", application.string(), "--args", "hidden"};
    // For /Applications/X.app this runs "/usr/bin/open -g /Applications/X.app --args hidden". What
    // follows --args goes to the application, so "hidden" must stay last.
    co_await setup->command(NativeProviderSetupSteps::kOpenProgram, std::move(arguments),
                            NativeProviderSetupSteps::kStartSeconds);
}

core::asio::awaitable<void> pullWith(std::shared_ptr<const HermesProviderSetup> setup, std::string model) {
    co_await setup->pullModel(std::move(model));
}

core::asio::awaitable<void> sleepOn(core::Clock* clock, core::Duration duration) {
    core::Clock& chosen = clock ? *clock : core::defaultClock();
    co_await core::sleep(chosen, duration, core::TimeBase::continuous);
}

}  // namespace

NativeProviderSetupSteps NativeProviderSetupSteps::live(std::shared_ptr<const HermesProviderSetup> setup,
                                                        core::Clock* clock) {
    NativeProviderSetupSteps steps;
    steps.probe = [setup] { return probeWith(setup); };
    steps.application = [setup] { return applicationWith(setup); };
    steps.start = [setup](std::filesystem::path application) { return startWith(setup, std::move(application)); };
    steps.pull = [setup](std::string model) { return pullWith(setup, std::move(model)); };
    // The clock is held as a raw pointer, so a non-null one must outlive these steps and any sleep
    // in progress.
    steps.sleep = [clock](core::Duration duration) { return sleepOn(clock, duration); };
    return steps;
}

NativeProviderSetupSteps NativeProviderSetupSteps::live() {
    return live(std::make_shared<const HermesProviderSetup>());
}

}  // namespace lumorra::mackit
