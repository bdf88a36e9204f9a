#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

HostCapturedFrame frameOf(std::string display, std::int64_t timestampNs) {
    HostCapturedFrame frame;
    frame.display.id = std::move(display);
    frame.timestampNs = timestampNs;
    return frame;
}

TEST(HostAgentFrameMailboxTest, KeepsOnlyTheNewestFrameOfTheAskedDisplay) {
    HostAgentFrameMailbox mailbox;
    mailbox.offer(frameOf("1", 1));
    EXPECT_FALSE(mailbox.take());  // nothing was asked

    mailbox.request("1");
    mailbox.offer(frameOf("2", 2));
    EXPECT_FALSE(mailbox.take());
    mailbox.offer(frameOf("1", 3));
    mailbox.offer(frameOf("1", 4));
    EXPECT_EQ(mailbox.take()->timestampNs, 4);
    EXPECT_FALSE(mailbox.take());  // handed out once; the request stays
    mailbox.offer(frameOf("1", 5));
    EXPECT_EQ(mailbox.take()->timestampNs, 5);

    mailbox.offer(frameOf("1", 6));
    mailbox.request("2");  // a held frame of another display goes
    EXPECT_FALSE(mailbox.take());

    mailbox.offer(frameOf("2", 7));
    mailbox.clear();
    EXPECT_FALSE(mailbox.isRequested());
    EXPECT_FALSE(mailbox.take());
    mailbox.offer(frameOf("2", 8));
    EXPECT_FALSE(mailbox.take());
}

}  // namespace
}  // namespace lumorra::host
