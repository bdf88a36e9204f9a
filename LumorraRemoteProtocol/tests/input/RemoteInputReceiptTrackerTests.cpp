#include "LumorraRemoteProtocol/input/RemoteInputReceiptTracker.h"

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumorra::protocol {
namespace {

const RemoteInputReceipt kReceipt{12, 3};

TEST(RemoteInputReceipt, OnlyAnEpochStampedPressAsksForOne) {
    const RemoteInputEvent press = RemoteInputEvent::pointerButton(12, RemotePointerButton::left(), true).stamped(3);
    EXPECT_EQ(RemoteInputReceipt::requested(press), kReceipt);
    const RemoteInputEvent none[] = {
        RemoteInputEvent::pointerButton(12, RemotePointerButton::left(), false).stamped(3),
        RemoteInputEvent::pointerButton(0, RemotePointerButton::left(), true).stamped(3),
        RemoteInputEvent::pointerButton(12, RemotePointerButton::left(), true),
        RemoteInputEvent::keyboard(12, 36, {}, true).stamped(3),
    };
    for (const RemoteInputEvent& event : none) EXPECT_EQ(RemoteInputReceipt::requested(event), std::nullopt);
    EXPECT_EQ(kReceipt.toJson(), nlohmann::json::parse(R"({"sequence":12,"epoch":3})"));
}

TEST(RemoteInputReceiptTracker, FiguresOfEachStage) {
    RemoteInputReceiptTracker tracker;
    tracker.queued(kReceipt, 10);
    tracker.queued(kReceipt, 10.05);  // the first queued time stays
    tracker.sent(kReceipt, 10.02);
    tracker.sent(kReceipt, 10.04);  // the first send time stays
    const auto ack = tracker.acknowledged(kReceipt, 10.1);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->size(), 6u);
    EXPECT_EQ(ack->at("inputStage"), 5);
    EXPECT_EQ(ack->at("inputSequence"), 12);
    EXPECT_EQ(ack->at("inputEpoch"), 3);
    EXPECT_NEAR(ack->at("inputQueuedToAckMs"), 100, 1e-9);
    EXPECT_NEAR(ack->at("inputQueueMs"), 20, 1e-9);
    EXPECT_NEAR(ack->at("inputSendToAckMs"), 80, 1e-9);
    EXPECT_EQ(tracker.acknowledged(kReceipt, 10.2), std::nullopt);

    EXPECT_TRUE(tracker.presented(10.05).empty());  // before the acknowledgement: stays
    const auto shown = tracker.presented(10.3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].size(), 4u);
    EXPECT_EQ(shown[0].at("inputStage"), 6);
    EXPECT_NEAR(shown[0].at("inputAckToPresentationMs"), 200, 1e-9);
    EXPECT_TRUE(tracker.presented(10.4).empty());
}

TEST(RemoteInputReceiptTracker, SendBeforeQueueIsIgnored) {
    RemoteInputReceiptTracker tracker;
    tracker.queued(kReceipt, 5);
    tracker.sent(kReceipt, 4.9);
    const auto ack = tracker.acknowledged(kReceipt, 5.5);
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->contains("inputQueueMs"));
    EXPECT_FALSE(ack->contains("inputSendToAckMs"));
}

TEST(RemoteInputReceiptTracker, ForgetsOldAndFutureEntries) {
    RemoteInputReceiptTracker tracker;
    tracker.queued(kReceipt, 100);
    EXPECT_EQ(tracker.acknowledged(kReceipt, 116), std::nullopt);  // 16 s old: expired first
    tracker.queued(kReceipt, 100);
    EXPECT_TRUE(tracker.acknowledged(kReceipt, 115));  // exactly 15 s is kept
    tracker.queued({1, 1}, 50);
    EXPECT_EQ(tracker.acknowledged({1, 1}, 49), std::nullopt);  // queued after the time given
}

TEST(RemoteInputReceiptTracker, HoldsAtMost64) {
    RemoteInputReceiptTracker tracker;
    for (std::uint64_t n = 1; n <= 65; ++n) tracker.queued({n, 1}, 1);
    EXPECT_EQ(tracker.acknowledged({1, 1}, 1), std::nullopt);
    EXPECT_TRUE(tracker.acknowledged({2, 1}, 1));
    EXPECT_TRUE(tracker.acknowledged({65, 1}, 1));
    tracker.reset();
    EXPECT_EQ(tracker.acknowledged({65, 1}, 1), std::nullopt);
}

TEST(RemoteInputReceiptTracker, NonFiniteTimesChangeNothing) {
    for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        RemoteInputReceiptTracker tracker;
        tracker.queued(kReceipt, 1);
        tracker.sent(kReceipt, 1.5);
        const RemoteInputReceiptTracker before = tracker;
        tracker.queued({2, 2}, bad);
        tracker.sent(kReceipt, bad);
        EXPECT_EQ(tracker.acknowledged(kReceipt, bad), std::nullopt);
        EXPECT_TRUE(tracker.presented(bad).empty());
        EXPECT_EQ(tracker, before);
    }
}

}  // namespace
}  // namespace lumorra::protocol
