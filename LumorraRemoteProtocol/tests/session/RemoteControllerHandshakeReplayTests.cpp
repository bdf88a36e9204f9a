/*
 * Drives one replay buffer through a whole negotiation and checks what it would send again. An
 * answer opens the buffer, later candidates are appended behind it in encoded form, and a further,
 * different answer empties it first. The steps build on each other, so their order matters.
 */
#include "LumorraRemoteProtocol/session/RemoteControllerHandshakeReplay.h"

#include <gtest/gtest.h>

#include <string>

#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"

namespace {

using lumorra::protocol::RemoteControllerHandshakeReplay;
using lumorra::protocol::RemoteICECandidate;
using lumorra::protocol::RemoteSDPType;
using lumorra::protocol::RemoteSessionDescription;
using lumorra::protocol::RemoteSignalCodec;
using lumorra::protocol::RemoteSignalMessage;

RemoteSignalMessage description(RemoteSDPType type, std::string sdp) {
    return RemoteSignalMessage{RemoteSignalMessage::Description{RemoteSessionDescription{std::move(type), std::move(sdp)}}};
}

RemoteSignalMessage candidate(int n, std::size_t padding = 0) {
    return RemoteSignalMessage{RemoteSignalMessage::Candidate{
        RemoteICECandidate{"candidate:" + std::to_string(n) + " 1 udp 1 10.0.0.1 " + std::to_string(n) +
                               " typ host" + std::string(padding, 'x'),
                           std::string("0"), 0}}};
}

TEST(RemoteControllerHandshakeReplay, KeepsTheLatestAnswerAndItsCandidates) {
    RemoteControllerHandshakeReplay replay;
    // True here does not mean stored: a candidate arriving before an answer is accepted but never
    // shows up in the replay.
    EXPECT_TRUE(replay.record(candidate(0)));
    EXPECT_TRUE(replay.messages().empty());
    EXPECT_TRUE(replay.record(description(RemoteSDPType::offer(), "v=0 offer")));
    EXPECT_FALSE(replay.answer);
    EXPECT_TRUE(replay.record(description(RemoteSDPType::answer(), "v=0 a")));
    // Repeating the same answer is accepted without adding a second entry.
    EXPECT_TRUE(replay.record(description(RemoteSDPType::answer(), "v=0 a")));
    ASSERT_EQ(replay.messages().size(), 1u);
    EXPECT_EQ(replay.messages()[0], RemoteSignalCodec::encode(description(RemoteSDPType::answer(), "v=0 a")));
    // The answer takes index 0, so candidate n lands at index n, and 63 candidates bring the total
    // to the limit of 64 records.
    for (int n = 1; n <= 63; ++n) EXPECT_TRUE(replay.record(candidate(n)));
    EXPECT_EQ(replay.records.size(), 64u);
    // A duplicate is still accepted when the buffer is full because it needs no new slot. The next
    // line shows that a new candidate is refused.
    EXPECT_TRUE(replay.record(candidate(5)));
    EXPECT_FALSE(replay.record(candidate(64)));
    EXPECT_EQ(replay.records.size(), 64u);
    // The refused candidate pushed nothing out, and the duplicate did not move its first copy.
    EXPECT_EQ(replay.records[5], RemoteSignalCodec::encode(candidate(5)));
    // A new answer starts a new replay.
    EXPECT_TRUE(replay.record(description(RemoteSDPType::answer(), "v=0 b")));
    EXPECT_EQ(replay.messages().size(), 1u);
}

}  // namespace
