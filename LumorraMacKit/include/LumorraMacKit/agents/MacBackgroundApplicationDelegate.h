#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// The headless shell's application object: starts the mode's work once, turns SIGTERM and quit
// requests into one bounded prepare-for-exit step, and passes reopen and open-URL events on. Main
// thread only; made once per process.
class MacBackgroundApplicationDelegate : public std::enable_shared_from_this<MacBackgroundApplicationDelegate> {
public:
    using PrepareForExit = std::function<core::asio::awaitable<void>()>;
    enum class TerminateReply { now, cancel };

    static constexpr std::chrono::seconds prepareTimeout{3};

    static std::shared_ptr<MacBackgroundApplicationDelegate> make(core::asio::any_io_executor main, core::Clock& clock,
                                                                   std::function<void()> start,
                                                                   std::function<void(std::vector<std::string>)> open,
                                                                   std::optional<PrepareForExit> prepareForExit,
                                                                   std::function<bool()> isSessionEnding);

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // Always false: the shell has no window of its own to bring back.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationOpen(std::vector<std::string> urls);
    // A quit request. `terminateAgain` repeats the request once a prepare step it started has finished.
    TerminateReply applicationShouldTerminate(std::function<void()> terminateAgain);

    // Runs the prepare step (at most `prepareTimeout`), then `completion`; nothing when there is no step
    // or one has already begun.
    void prepareThen(std::function<void()> completion);

    // Completes when `operation` has finished or `timeout` has passed, whichever is first. The operation
    // is not cancelled when the time runs out; it keeps running on the caller's executor.
    static core::asio::awaitable<void> run(PrepareForExit operation, core::Duration timeout, core::Clock& clock);

    // Keeps the SIGTERM watch alive as long as the delegate.
    void holdTerminationSignal(std::shared_ptr<void> signal) { terminationSignal_ = std::move(signal); }

    bool started() const { return started_; }
    bool exiting() const { return exiting_; }
    bool exitPrepared() const { return exitPrepared_; }

private:
    MacBackgroundApplicationDelegate() = default;
    void startPrepare(std::function<void()> completion);
    static core::asio::awaitable<void> prepare(std::shared_ptr<MacBackgroundApplicationDelegate> self,
                                         std::function<void()> completion);

    core::asio::any_io_executor main_;
    core::Clock* clock_ = nullptr;
    std::function<void()> start_;
    std::function<void(std::vector<std::string>)> open_;
    std::optional<PrepareForExit> prepareForExit_;
    std::function<bool()> isSessionEnding_;
    bool started_ = false;
    bool exiting_ = false;
    bool exitPrepared_ = false;
    std::shared_ptr<void> terminationSignal_;
};

}  // namespace lumorra::mackit
