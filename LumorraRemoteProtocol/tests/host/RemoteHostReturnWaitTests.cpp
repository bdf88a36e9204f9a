#include "LumorraRemoteProtocol/host/RemoteHostReturnWait.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;

const core::ContinuousPoint kStart{1'000s};

TEST(RemoteHostReturnWait, PollsWithBackoffUntilTheDeadline) {
    RemoteHostReturnWait wait(kStart, RemoteHostReturnWait::window);
    EXPECT_EQ(wait.deadline(), kStart + 180s);
    EXPECT_EQ(wait.nextDelay(kStart, 0), core::Duration(1s));
    EXPECT_EQ(wait.nextDelay(kStart, 1), core::Duration(2'500ms));
    EXPECT_EQ(wait.nextDelay(kStart, 0), core::Duration(4s));
    EXPECT_EQ(wait.nextDelay(kStart, 0), core::Duration(8s));
    EXPECT_EQ(wait.nextDelay(kStart, 1), core::Duration(18'750ms));
    EXPECT_EQ(wait.nextDelay(kStart, 1), core::Duration(18'750ms));  // the back-off stays at poll 5
    EXPECT_EQ(wait.polls(), 6);

    EXPECT_EQ(wait.nextDelay(kStart + 179'500ms, 1), core::Duration(500ms));
    const std::int64_t polls = wait.polls();
    EXPECT_EQ(wait.nextDelay(kStart + 180s, 0), std::nullopt);
    EXPECT_EQ(wait.nextDelay(kStart + 500s, 0), std::nullopt);
    EXPECT_EQ(wait.polls(), polls);
}

TEST(RemoteHostReturnWait, JitterComesFromTheInjectedSource) {
    core::SeededRandom random(42);
    RemoteHostReturnWait wait(kStart, RemoteHostReturnWait::window);
    for (int poll = 1; poll <= 8; ++poll) {
        const auto delay = wait.nextDelay(kStart, random).value();
        const auto base = RemoteSignalRecoveryPolicy::delay(std::min(poll, 5), 0.0);
        EXPECT_GE(delay, base) << poll;
        EXPECT_LE(delay, base * 5 / 4) << poll;
    }
    core::SeededRandom first(9), second(9);
    EXPECT_EQ(RemoteSignalRecoveryPolicy::delay(4, first), RemoteSignalRecoveryPolicy::delay(4, second));
}

}  // namespace
}  // namespace lumorra::protocol
