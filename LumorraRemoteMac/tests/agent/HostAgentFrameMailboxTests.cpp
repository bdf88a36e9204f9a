#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include "tests/agent/HostAgentFrameMailboxProbe.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lumorra::host {
namespace {

using Probe = HostAgentFrameMailboxProbe;

HostCapturedFrame frameOf(std::string display, std::int64_t timestampNs, bool hasNewContent = true) {
    HostCapturedFrame frame;
    frame.display.id = std::move(display);
    frame.timestampNs = timestampNs;
    frame.hasNewContent = hasNewContent;
    return frame;
}

TEST(HostAgentFrameMailboxTest, KeepsTheFirstNewFrameOfTheAskedDisplayOnly) {
    HostAgentFrameMailbox mailbox;
    mailbox.offer(frameOf("1", 1));
    EXPECT_FALSE(Probe::take(mailbox));  // nothing was asked

    Probe::request(mailbox, "1");
    mailbox.offer(frameOf("2", 2));         // another display
    mailbox.offer(frameOf("1", 3, false));  // nothing new on it
    mailbox.offer(frameOf("1", 4));
    mailbox.offer(frameOf("1", 5));  // the first match stays
    EXPECT_EQ(Probe::take(mailbox)->timestampNs, 4);

    // Taking ends the ask.
    mailbox.offer(frameOf("1", 6));
    EXPECT_FALSE(Probe::take(mailbox));
}

TEST(HostAgentFrameMailboxTest, AnAskOrAClearDropsAHeldFrame) {
    HostAgentFrameMailbox mailbox;
    Probe::request(mailbox, "1");
    mailbox.offer(frameOf("1", 1));
    Probe::request(mailbox, "1");  // a left-over frame is never used
    EXPECT_FALSE(Probe::take(mailbox));

    Probe::request(mailbox, "1");
    mailbox.offer(frameOf("1", 2));
    mailbox.clear();
    EXPECT_FALSE(Probe::take(mailbox));
    mailbox.offer(frameOf("1", 3));  // the ask is gone too
    EXPECT_FALSE(Probe::take(mailbox));
}

TEST(HostAgentFrameMailboxTest, AFrameOfferedWhileTheLockIsHeldIsDroppedAtOnce) {
    HostAgentFrameMailbox mailbox;
    Probe::request(mailbox, "1");
    {
        std::scoped_lock hold(Probe::lock(mailbox));
        // On another thread, so that the try-lock meets a lock that is really held elsewhere.
        std::async(std::launch::async, [&] { mailbox.offer(frameOf("1", 1)); }).get();
    }
    EXPECT_FALSE(Probe::take(mailbox));
}

}  // namespace
}  // namespace lumorra::host
