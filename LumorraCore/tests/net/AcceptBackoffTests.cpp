#include "LumorraCore/net/AcceptBackoff.h"
#include "LumorraCore/testing/DescriptorLimit.h"
#include "LumorraCore/testing/Sanitizers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace lumorra::core {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::DescriptorLimit;

// An accept loop pauses when it has run out of descriptors; the pause, on the real clock, must not need one.
TEST(AcceptBackoff, ThePauseAfterAFailedAcceptNeedsNoDescriptor) {
    // The sanitizers' runtime opens a pipe to check memory it looks at (the undefined-behaviour check
    // of a virtual call too), which it cannot with none left.
    if (lumorra::testing::kAddressSanitizer) {
        GTEST_SKIP() << "takes every free descriptor, which the sanitizers' runtime needs";
    }
    boost::asio::io_context io;
    // The event loop and its one timer are made before the descriptors run out, as a server's are.
    const boost::asio::steady_timer made(io);

    DescriptorLimit limit;
    ASSERT_TRUE(limit.exhausted());

    // A wait that counts through sleep would need a timer descriptor of its own.
    const int timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    const int timerError = errno;
    if (timer >= 0) ::close(timer);
    bool paused = false;
    std::exception_ptr failure;
    asio::co_spawn(io, pauseAfterAcceptFailure(systemClock(), 1ms), [&](std::exception_ptr error) {
        failure = error;
        paused = true;
    });
    io.run();
    limit.restore();
    ASSERT_FALSE(limit.exhausted());

    EXPECT_LT(timer, 0);
    EXPECT_EQ(timerError, EMFILE);
    EXPECT_TRUE(paused);
    EXPECT_FALSE(failure);
}

}  // namespace
}  // namespace lumorra::core
