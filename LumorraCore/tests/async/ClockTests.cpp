#include "LumorraCore/async/Clock.h"

#include <optional>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/DescriptorLimit.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/Sanitizers.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Clock;
using lumorra::core::TimeBase;
using lumorra::core::Timer;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

// The real clocks, with waits of a few milliseconds chosen by the test.
TEST(SystemClock, WaitsOnEachBaseEndAfterTheirDeadline) {
    Clock& clock = lumorra::core::systemClock();
    const auto up = clock.uptime().time_since_epoch();  // read first: boot time never trails it
    EXPECT_GE(clock.continuous().time_since_epoch(), up);
    for (TimeBase base : {TimeBase::uptime, TimeBase::continuous}) {
        SCOPED_TRACE(base == TimeBase::uptime ? "uptime" : "continuous");
        asio::io_context context;
        const auto deadline = clock.now(base) + 3ms;
        TestTask<> wait(context.get_executor(), clock.waitUntil(base, deadline));
        TestTask<> past(context.get_executor(), Timer(clock, base).wait(-1s));
        context.run();
        EXPECT_TRUE(wait.succeeded());
        EXPECT_TRUE(past.succeeded());
        EXPECT_GE(clock.now(base), deadline);
    }
}

TEST(SystemClock, WaitsAreCancellable) {
    Clock& clock = lumorra::core::systemClock();
    for (TimeBase base : {TimeBase::uptime, TimeBase::continuous}) {
        asio::io_context context;
        TestTask<> wait(context.get_executor(), Timer(clock, base).wait(1h));
        context.poll();
        wait.cancel();
        context.run();
        EXPECT_TRUE(wait.cancelled());
    }
}

// A socket closed after the reactor saw it ready, and a timerfd that takes its descriptor number at
// once: the stale readiness reaches the new wait, which must not end before its deadline.
TEST(SystemClock, ContinuousWaitIgnoresStaleReadinessOfAReusedDescriptor) {
    asio::io_context context;
    asio::local::stream_protocol::socket reader(context), peer(context);
    asio::local::connect_pair(reader, peer);
    char byte = 0;
    reader.async_read_some(asio::buffer(&byte, 1), [](auto, auto) {});
    context.poll();
    std::optional<TestTask<>> wait;
    peer.close();
    asio::post(context, [&] {
        reader.close();
        wait.emplace(context.get_executor(), Timer(lumorra::core::systemClock()).wait(1h));
    });
    for (int i = 0; i < 10; ++i) context.poll();
    ASSERT_TRUE(wait);
    EXPECT_FALSE(wait->done());
}

// Out of descriptors, a continuous wait has no timerfd: it still ends, soon after its deadline, on the event
// loop's own timer, and a timer of the network peer or the agent core that waits on it is not left armed.
TEST(SystemClock, AContinuousWaitWithNoDescriptorLeftForItsTimerStillEndsAfterItsDeadline) {
    // The sanitizers' runtime opens a pipe to check memory it looks at, which it cannot with none left.
    if (lumorra::testing::kAddressSanitizer) {
        GTEST_SKIP() << "takes every free descriptor, which the sanitizers' runtime needs";
    }
    Clock& clock = lumorra::core::systemClock();
    asio::io_context context;
    // The event loop and its one timer are made before the descriptors run out, as a server's are.
    const asio::steady_timer made(context);

    lumorra::testing::DescriptorLimit limit;
    ASSERT_TRUE(limit.exhausted());
    const int probe = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    const int probeError = errno;
    if (probe >= 0) ::close(probe);
    const auto deadline = clock.now(TimeBase::continuous) + 30ms;
    TestTask<> wait(context.get_executor(), clock.waitUntil(TimeBase::continuous, deadline));
    TestTask<> timer(context.get_executor(), Timer(clock).wait(20ms));
    context.run();
    limit.restore();
    ASSERT_FALSE(limit.exhausted());

    EXPECT_LT(probe, 0);
    EXPECT_EQ(probeError, EMFILE);
    EXPECT_TRUE(wait.succeeded()) << lumorra::testing::errorCode(wait.error());
    EXPECT_TRUE(timer.succeeded()) << lumorra::testing::errorCode(timer.error());
    EXPECT_GE(clock.now(TimeBase::continuous), deadline);
}

TEST(DefaultClock, IsTheSystemClockUnlessReplaced) {
    lumorra::testing::ManualClock manual;
    EXPECT_EQ(&lumorra::core::defaultClock(), &lumorra::core::systemClock());
    EXPECT_EQ(lumorra::core::setDefaultClock(&manual), nullptr);
    EXPECT_EQ(&lumorra::core::defaultClock(), &manual);
    EXPECT_EQ(lumorra::core::setDefaultClock(nullptr), &manual);
    EXPECT_EQ(&lumorra::core::defaultClock(), &lumorra::core::systemClock());
}

}  // namespace
