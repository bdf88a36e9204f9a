#include "LumorraRemoteProtocol/transfer/RemoteFileTransferItem.h"

#include <gtest/gtest.h>

#include <array>

namespace lumorra::protocol {
namespace {

using State = RemoteFileTransferState;

RemoteFileTransferItem item(std::uint64_t size, std::uint64_t transferred, State state) {
    return {core::Uuid(std::array<std::uint8_t, 16>{}), RemoteFileTransferDirection::incoming, "a", size, transferred,
            state};
}

TEST(RemoteFileTransferItemTest, FractionCompleted) {
    struct Case {
        std::uint64_t size;
        std::uint64_t transferred;
        State state;
        double fraction;
    };
    const Case cases[] = {
        {0, 0, State::queued(), 0.0},
        {0, 0, State::transferring(), 0.0},
        {0, 0, State::done(), 1.0},
        {4, 1, State::transferring(), 0.25},
        {4, 9, State::transferring(), 1.0},  // more than the size is capped
        {4, 0, State::done(), 0.0},          // a sized item counts its bytes, whatever its state
    };
    for (const auto& c : cases)
        EXPECT_EQ(item(c.size, c.transferred, c.state).fractionCompleted(), c.fraction) << c.size << "/" << c.transferred;
}

TEST(RemoteFileTransferItemTest, StatesCompareByCaseAndFailureAndOnlyThreeAreTerminal) {
    EXPECT_NE(State::failed(RemoteFileTransferFailure::ioError()), State::failed(RemoteFileTransferFailure::diskFull()));
    EXPECT_EQ(State::failed(RemoteFileTransferFailure::ioError()), State::failed(RemoteFileTransferFailure::ioError()));
    EXPECT_EQ(State::cancelled(), State::cancelled());
    EXPECT_NE(State::done(), State::cancelled());

    const State terminal[] = {State::failed(RemoteFileTransferFailure::timeout()), State::done(), State::cancelled()};
    const State running[] = {State::queued(), State::preparing(), State::waitingForConnection(), State::transferring(),
                             State::verifying()};
    for (const auto& state : terminal) EXPECT_TRUE(state.isTerminal());
    for (const auto& state : running) EXPECT_FALSE(state.isTerminal());
}

TEST(RemoteFileTransferItemTest, DirectionsReadOnlyTheirExactRawValues) {
    EXPECT_EQ(remoteFileTransferDirectionFromRawValue("outgoing"), RemoteFileTransferDirection::outgoing);
    EXPECT_EQ(remoteFileTransferDirectionFromRawValue("incoming"), RemoteFileTransferDirection::incoming);
    EXPECT_EQ(toRawValue(RemoteFileTransferDirection::incoming), "incoming");
    for (const char* text : {"Incoming", "", "OUTGOING", "in"})
        EXPECT_EQ(remoteFileTransferDirectionFromRawValue(text), std::nullopt) << text;
}

}  // namespace
}  // namespace lumorra::protocol
