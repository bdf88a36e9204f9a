#include "LumorraMacKit/bridges/CursorAgentProcessWaiter.h"

#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"

#include <csignal>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    // Ending the child must finish even though the caller's task is cancelled, and no second cancel may
    // cut it short; the caller's own state stays cancelled, so it still sees that when it looks later.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr endFailure;
    try {
        const auto executor = co_await core::asio::this_coro::executor;
        auto ending = end();
        co_await core::asio::co_spawn(executor, std::move(ending),
                                      core::asio::bind_cancellation_slot(core::asio::cancellation_slot(),
                                                                         core::asio::use_awaitable));
    } catch (...) {
        endFailure = std::current_exception();
    }
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    if (endFailure) std::rethrow_exception(endFailure);
    if (timedOut) throw CursorAgentCLIInstallError::processFailed(-1);
    std::rethrow_exception(cancellation);
}

}  // namespace lumorra::mackit
