#include "LumorraMacKit/bridges/CursorAgentProcessWaiter.h"

#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"

#include <csignal>
#include <exception>

#include <boost/asio/this_coro.hpp>

namespace lumorra::mackit {
namespace {

struct TimeRanOut {};
struct GraceRanOut {};

constexpr auto kKillGrace = std::chrono::seconds(2);

}  // namespace

core::asio::awaitable<void> CursorAgentProcessWaiter::end() {
    const core::Duration began = clock_.now(core::TimeBase::continuous);
    child_.signalGroupOrChild(SIGTERM);
    bool stillRunning = false;
    try {
        co_await core::withTimeout(child_.waitForExit(), kKillGrace, clock_, std::make_exception_ptr(GraceRanOut{}));
    } catch (const GraceRanOut&) {
        stillRunning = true;
    }
    if (child_.leadsProcessGroup()) {
        // The group can outlive its leader: what of it ignored SIGTERM is killed when the grace is over.
        if (!stillRunning) co_await core::sleep(clock_, began + kKillGrace - clock_.now(core::TimeBase::continuous));
        child_.signalGroupOrChild(SIGKILL);
    } else if (stillRunning) {
        child_.signalGroupOrChild(SIGKILL);
    }
    if (stillRunning) co_await child_.waitForExit();
}

core::asio::awaitable<std::int32_t> CursorAgentProcessWaiter::wait(core::Duration timeout) {
    bool timedOut = false;
    std::exception_ptr cancellation;
    try {
        co_return co_await core::withTimeout(child_.waitForExit(), timeout, clock_, std::make_exception_ptr(TimeRanOut{}));
    } catch (const TimeRanOut&) {
        timedOut = true;
    } catch (...) {
        if (!core::isCancellation(std::current_exception())) throw;
        cancellation = std::current_exception();
    }
    // Ending the child must finish even though the caller's task is cancelled.
    co_await core::asio::this_coro::reset_cancellation_state();
    co_await end();
    if (timedOut) throw CursorAgentCLIInstallError::processFailed(-1);
    std::rethrow_exception(cancellation);
}

}  // namespace lumorra::mackit
