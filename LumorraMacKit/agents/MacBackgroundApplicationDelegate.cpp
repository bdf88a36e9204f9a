/*
 * Holds the launch, open and exit state of a background application. Launch and open requests go
 * straight to the callbacks given to make. An exit request starts the prepare step on the main
 * executor, and its completion runs when that step ends, fails or reaches the time limit.
 * started_, exiting_ and exitPrepared_ only go from false to true, which keeps start and the
 * prepare step from running twice.
 */
#include "LumorraMacKit/agents/MacBackgroundApplicationDelegate.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timer.h"

#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace lumorra::mackit {

namespace {

// The two sides of a bounded run; whichever ends first wakes the waiter, the other changes nothing.
struct BoundedRun {
    core::Promise<std::monostate> done;
    bool settled = false;

    void settle() {
        // Whichever side comes second stops here, so the promise is set only once.
        if (settled) return;
        settled = true;
        done.setValue({});
    }
};

core::asio::awaitable<void> runOperation(MacBackgroundApplicationDelegate::PrepareForExit operation,
                                   std::shared_ptr<BoundedRun> state) {
    try {
        co_await operation();
    } catch (...) {
        // A failed prepare step still ends the wait.
    }
    state->settle();
}

core::asio::awaitable<void> runTimeout(core::Clock& clock, core::Duration timeout, std::shared_ptr<BoundedRun> state) {
    // The operation is spawned first and may already be over; then no timer is needed.
    if (state->settled) co_return;
    co_await core::Timer(clock, core::TimeBase::uptime).wait(timeout);
    state->settle();
}

}  // namespace

// The delegate must be owned by a shared_ptr, since startPrepare calls shared_from_this. The clock
// is kept as a plain pointer and has to outlive the delegate.
std::shared_ptr<MacBackgroundApplicationDelegate> MacBackgroundApplicationDelegate::make(
    core::asio::any_io_executor main, core::Clock& clock, std::function<void()> start,
    std::function<void(std::vector<std::string>)> open, std::optional<PrepareForExit> prepareForExit,
    std::function<bool()> isSessionEnding) {
    std::shared_ptr<MacBackgroundApplicationDelegate> delegate(new MacBackgroundApplicationDelegate());
    delegate->main_ = std::move(main);
    delegate->clock_ = &clock;
    delegate->start_ = std::move(start);
    delegate->open_ = std::move(open);
    delegate->prepareForExit_ = std::move(prepareForExit);
    delegate->isSessionEnding_ = std::move(isSessionEnding);
    return delegate;
}

// Linux has no activation policy (no Dock, no menu bar, no active application): the callbacks that
// reassert it have nothing else to do.
void MacBackgroundApplicationDelegate::applicationDidFinishLaunching() {
    if (started_) return;
    started_ = true;
    start_();
}

void MacBackgroundApplicationDelegate::applicationDidBecomeActive() {}

// An empty URL list still goes to the open callback: the request is for the application itself,
// not for a document.
bool MacBackgroundApplicationDelegate::applicationShouldHandleReopen(bool) {
    open_({});
    return false;
}

void MacBackgroundApplicationDelegate::applicationOpen(std::vector<std::string> urls) { open_(std::move(urls)); }

// The first request answers cancel and starts the prepare step; a second one during that step
// answers cancel and starts nothing. When the step is over terminateAgain asks once more, and
// exitPrepared_ makes the answer now.
MacBackgroundApplicationDelegate::TerminateReply MacBackgroundApplicationDelegate::applicationShouldTerminate(
    std::function<void()> terminateAgain) {
    if (!prepareForExit_ || exitPrepared_) return TerminateReply::now;
    // Checked before exiting_, so an ending session gets now even while a prepare step is under
    // way.
    if (isSessionEnding_ && isSessionEnding_()) return TerminateReply::now;
    if (exiting_) return TerminateReply::cancel;
    exiting_ = true;
    startPrepare(std::move(terminateAgain));
    return TerminateReply::cancel;
}

// Unlike applicationShouldTerminate this never asks about the session. If an exit is already being
// prepared the new completion is dropped, and the one given first ends the process.
void MacBackgroundApplicationDelegate::prepareThen(std::function<void()> completion) {
    if (!prepareForExit_ || exiting_) return;
    exiting_ = true;
    startPrepare(std::move(completion));
}

void MacBackgroundApplicationDelegate::startPrepare(std::function<void()> completion) {
    // The coroutine gets a shared pointer to the delegate, which therefore lives until the
    // completion has run.
    core::asio::co_spawn(main_, prepare(shared_from_this(), std::move(completion)), core::asio::detached);
}

core::asio::awaitable<void> MacBackgroundApplicationDelegate::prepare(std::shared_ptr<MacBackgroundApplicationDelegate> self,
                                                                std::function<void()> completion) {
    PrepareForExit operation = *self->prepareForExit_;
    co_await run(std::move(operation), prepareTimeout, *self->clock_);
    // Must be set before the completion, which may ask to terminate again: with the flag still
    // false that request would get cancel and the process would stay.
    self->exitPrepared_ = true;
    completion();
}

// Waits for the operation or the timeout, whichever ends first. The timeout does not cancel the
// operation, which goes on detached.
core::asio::awaitable<void> MacBackgroundApplicationDelegate::run(PrepareForExit operation, core::Duration timeout,
                                                            core::Clock& clock) {
    const auto executor = co_await core::asio::this_coro::executor;
    // Shared because the slower side still uses it after this coroutine has returned.
    const auto state = std::make_shared<BoundedRun>();
    core::asio::co_spawn(executor, runOperation(std::move(operation), state), core::asio::detached);
    core::asio::co_spawn(executor, runTimeout(clock, timeout, state), core::asio::detached);
    co_await state->done.get();
}

}  // namespace lumorra::mackit
