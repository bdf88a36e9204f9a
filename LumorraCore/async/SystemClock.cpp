#include <sys/timerfd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Timer.h"

namespace lumorra::core {

namespace {

Duration read(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

[[noreturn]] void throwErrno(const char* what) {
    throw boost::system::system_error(errno, boost::system::system_category(), what);
}

// The real clocks. Uptime waits use steady_timer (CLOCK_MONOTONIC in libstdc++, which stops while
// the machine sleeps); continuous waits need a timerfd on CLOCK_BOOTTIME, which counts the sleep,
// so a deadline that passed during a suspend fires at wake-up.
class SystemClock final : public Clock {
public:
    UptimePoint uptime() const override { return UptimePoint(read(CLOCK_MONOTONIC)); }
    ContinuousPoint continuous() const override { return ContinuousPoint(read(CLOCK_BOOTTIME)); }
    WallPoint wall() const override { return std::chrono::system_clock::now(); }

    asio::awaitable<void> waitUntil(TimeBase base, Duration deadline) override {
        auto executor = co_await asio::this_coro::executor;
        if (base == TimeBase::uptime) {
            asio::steady_timer timer(executor);
            timer.expires_after(deadline - now(TimeBase::uptime));
            co_await timer.async_wait(asio::use_awaitable);
            co_return;
        }
        // Without a timerfd (no descriptor left, say) the wait goes on in pauses of the event loop's own
        // timer, which needs none, looking at the boot clock and trying for a timerfd again after each: it
        // ends late by at most one pause (and only when the machine slept during it) instead of failing.
        for (;;) {
            if (co_await waitOnTimerfd(executor, deadline)) co_return;
            const Duration left = deadline - now(TimeBase::continuous);
            if (left <= Duration::zero()) co_return;
            asio::steady_timer pause(executor);
            pause.expires_after(std::min(left, Timer::unarmedPause));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }

private:
    // False when no timerfd could be made or set for the deadline.
    asio::awaitable<bool> waitOnTimerfd(asio::any_io_executor executor, Duration deadline) {
        const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) co_return false;
        asio::posix::stream_descriptor descriptor(executor, fd);
        // An all-zero value would disarm the timer; a past absolute time fires at once.
        auto at = std::max(deadline, Duration(1));
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(at).count());
        spec.it_value.tv_nsec = static_cast<long>((at % std::chrono::seconds(1)).count());
        if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) co_return false;
        // Readiness alone is not proof: a descriptor number reused right after a socket closed can be
        // reported ready by a stale event. Only a read of the expiration count ends the wait.
        for (;;) {
            co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
            std::uint64_t expirations = 0;
            if (::read(fd, &expirations, sizeof expirations) == sizeof expirations) co_return true;
            if (errno != EAGAIN && errno != EINTR) throwErrno("read timerfd");
        }
    }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace lumorra::core
