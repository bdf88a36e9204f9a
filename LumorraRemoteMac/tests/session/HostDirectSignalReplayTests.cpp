/*
 * Feeds sequences of signal messages to a HostDirectSignalReplay and compares what it would send
 * again. The rules checked are that the latest description comes first, followed by the distinct
 * candidates recorded after it, up to a limit. Repeating the current description keeps its
 * candidates, while a different one starts the list afresh.
 */
#include "LumorraRemoteMac/session/HostDirectSignalReplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using protocol::RemoteICECandidate;
using protocol::RemoteSDPType;
using protocol::RemoteSessionDescription;
using protocol::RemoteSignalMessage;

// A description is its type together with its SDP text, so an offer and an answer with equal text
// still count as different.
RemoteSignalMessage description(RemoteSDPType type, std::string sdp) {
    return {RemoteSignalMessage::Description{RemoteSessionDescription{std::move(type), std::move(sdp)}}};
}
RemoteSignalMessage offer(std::string sdp) { return description(RemoteSDPType::offer(), std::move(sdp)); }
RemoteSignalMessage answer(std::string sdp) { return description(RemoteSDPType::answer(), std::move(sdp)); }
// The number goes into the candidate text, so different numbers give distinct candidates. Passing
// nullopt as mid changes just that field, which is enough to make the candidate no duplicate.
RemoteSignalMessage candidate(int n, std::optional<std::string> mid = "0") {
    return {RemoteSignalMessage::Candidate{
        RemoteICECandidate{"candidate:" + std::to_string(n) + " 1 udp 2122260223 10.0.0.1 50000 typ host", mid, 0}}};
}

using Messages = std::vector<RemoteSignalMessage>;

TEST(HostDirectSignalReplayTest, KeepsCandidatesOnlyForTheSameDescription) {
    struct Case {
        std::string name;
        Messages recorded;
        Messages replayed;
    };
    const std::vector<Case> cases = {
        {"the same offer twice keeps the candidates between",
         {offer("v=0 a"), candidate(1), candidate(2), offer("v=0 a")},
         {offer("v=0 a"), candidate(1), candidate(2)}},
        {"a changed SDP drops them", {offer("v=0 a"), candidate(1), offer("v=0 b"), candidate(2)},
         {offer("v=0 b"), candidate(2)}},
        {"an answer with the same SDP text drops them", {offer("v=0 a"), candidate(1), answer("v=0 a")},
         {answer("v=0 a")}},
        {"candidates before a description are not replayed", {candidate(1), candidate(2)}, {}},
        {"and the first description drops them", {candidate(1), offer("v=0 a"), candidate(2)},
         {offer("v=0 a"), candidate(2)}},
        {"a duplicate is not kept, a candidate differing in one field is",
         {offer("v=0 a"), candidate(1), candidate(1), candidate(1, std::nullopt)},
         {offer("v=0 a"), candidate(1), candidate(1, std::nullopt)}},
        {"other kinds change nothing",
         {offer("v=0 a"), candidate(1), {RemoteSignalMessage::Close{"normal"}},
          {RemoteSignalMessage::ControlReady{3}}, {RemoteSignalMessage::RestartRequest{}}},
         {offer("v=0 a"), candidate(1)}},
    };
    // Each case gets a fresh replay, so no description or candidate leaks from one row into the
    // next.
    for (const auto& c : cases) {
        HostDirectSignalReplay replay;
        for (const auto& m : c.recorded) replay.record(m);
        EXPECT_EQ(replay.messages(), c.replayed) << c.name;
    }
}

TEST(HostDirectSignalReplayTest, KeepsAtMostTwoHundredFiftySixCandidates) {
    HostDirectSignalReplay replay;
    replay.record(offer("v=0 a"));
    // The offer does not use up candidate room: the full list is 257 messages, one offer and
    // candidates 0 to 255.
    Messages expected{offer("v=0 a")};
    for (int n = 0; n < 256; ++n) {
        replay.record(candidate(n));
        expected.push_back(candidate(n));
    }
    // Candidate 256 is the 257th distinct one and is dropped, and candidate 0 is a duplicate.
    // Neither pushes out or reorders a stored entry.
    replay.record(candidate(256));
    replay.record(candidate(0));
    EXPECT_EQ(replay.messages(), expected);
    ASSERT_TRUE(replay.currentOffer());
    EXPECT_EQ(replay.currentOffer()->sdp, "v=0 a");

    // A new description frees room again.
    replay.record(offer("v=0 b"));
    // The candidate refused above is accepted now, because the changed offer emptied the list.
    replay.record(candidate(256));
    EXPECT_EQ(replay.messages(), (Messages{offer("v=0 b"), candidate(256)}));
}

}  // namespace
}  // namespace lumorra::host
