#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using Access = RemoteFileTaskEngineTestAccess;
using Reply = RemoteFileTaskEngine::Reply;
using SendOutcome = RemoteFileTaskEngine::SendOutcome;
using StreamOutcome = RemoteFileTaskEngine::StreamOutcome;
using testing::Frame;
using testing::ScriptedSender;

class RemoteFileTaskEngineRepliesTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<RemoteFileTaskEngine> engine = rig.make(RemoteFileTaskRole::controller);
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    const Frame frame = RemoteFileFrameCodec::encodeChunk(core::Uuid::random(), 0, std::vector<std::uint8_t>(8, 7));

    void TearDown() override { rig.run(engine->close()); }

    std::uint64_t epoch() { return rig.run(Access::state(engine)).epoch; }
    void attach() { rig.run(engine->attach(link->sender())); }
    lumorra::testing::TestTask<SendOutcome> send(std::optional<std::pair<core::Uuid, core::Uuid>> run = std::nullopt) {
        return rig.start(Access::sendFrame(engine, frame, epoch(), run));
    }
};

TEST_F(RemoteFileTaskEngineRepliesTest, SendsThatCannotGoOutAreDroppedWithoutCallingTheSender) {
    const core::Uuid id = core::Uuid::random();
    const core::Uuid token = core::Uuid::random();
    struct Row {
        std::string name;
        std::function<void()> setUp;
        std::function<std::uint64_t()> epoch;
        std::optional<std::pair<core::Uuid, core::Uuid>> run;
    };
    const std::vector<Row> rows{
        {"no sender", [] {}, [this] { return epoch(); }, std::nullopt},
        {"stale epoch", [this] { attach(); }, [this] { return epoch() - 1; }, std::nullopt},
        {"no run", [this] { attach(); }, [this] { return epoch(); }, std::pair{id, token}},
        {"another run",
         [this, id] {
             attach();
             rig.run(Access::setRun(engine, id, core::Uuid::random()));
         },
         [this] { return epoch(); }, std::pair{id, token}},
        {"closed", [this] { rig.run(engine->close()); }, [this] { return epoch(); }, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        engine = rig.make(RemoteFileTaskRole::controller);
        link = ScriptedSender::create();
        row.setUp();
        EXPECT_EQ(rig.run(Access::sendFrame(engine, frame, row.epoch(), row.run)), SendOutcome::dropped);
        EXPECT_EQ(link->calls(), 0u);
    }
    // The matching run goes out.
    engine = rig.make(RemoteFileTaskRole::controller);
    attach();
    rig.run(Access::setRun(engine, id, token));
    EXPECT_EQ(rig.run(Access::sendFrame(engine, frame, epoch(), std::pair{id, token})), SendOutcome::sent);
    EXPECT_EQ(link->frames(), std::vector<Frame>{frame});
}

TEST_F(RemoteFileTaskEngineRepliesTest, BackPressureIsRetriedEveryFourMilliseconds) {
    attach();
    link->backpressure(3);
    auto sending = send();
    EXPECT_EQ(link->calls(), 1u);
    rig.clock.advance(4ms);
    rig.clock.advance(4ms);
    EXPECT_EQ(link->calls(), 3u);
    EXPECT_FALSE(sending.done());
    rig.clock.advance(4ms);
    ASSERT_TRUE(sending.done());
    EXPECT_EQ(sending.value(), SendOutcome::sent);
    EXPECT_EQ(link->calls(), 4u);
    EXPECT_EQ(link->frames(), std::vector<Frame>{frame});
}

TEST_F(RemoteFileTaskEngineRepliesTest, ADetachDuringTheBackPressurePauseDropsTheFrame) {
    attach();
    link->backpressure(1);
    auto sending = send();
    rig.run(engine->detach());
    rig.clock.advance(4ms);
    ASSERT_TRUE(sending.done());
    EXPECT_EQ(sending.value(), SendOutcome::dropped);
    EXPECT_EQ(link->calls(), 1u);
}

TEST_F(RemoteFileTaskEngineRepliesTest, AFatalWriteEndsTheCurrentLinkOnce) {
    attach();
    const auto before = epoch();
    const core::Uuid id = core::Uuid::random();
    auto waiting = rig.start(Access::awaitReply(engine, id, 90s));
    link->fatal();
    EXPECT_EQ(send().value(), SendOutcome::dropped);
    const auto after = rig.run(Access::state(engine));
    EXPECT_EQ(after.epoch, before + 1);
    EXPECT_FALSE(after.attached);
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::LinkLost{}});
    EXPECT_EQ(rig.legacy->events(), (std::vector<std::string>{"attach", "detach"}));
}

TEST_F(RemoteFileTaskEngineRepliesTest, AFatalWriteOnAReplacedLinkLeavesTheNewOneAlone) {
    attach();
    link->fatalAfter(rig.clock, 1s);
    auto sending = send();
    auto replacement = ScriptedSender::create();
    rig.run(engine->attach(replacement->sender()));
    const auto current = epoch();
    const core::Uuid id = core::Uuid::random();
    auto waiting = rig.start(Access::awaitReply(engine, id, 90s));
    rig.clock.advance(1s);
    ASSERT_TRUE(sending.done());
    EXPECT_EQ(sending.value(), SendOutcome::dropped);
    const auto after = rig.run(Access::state(engine));
    EXPECT_EQ(after.epoch, current);
    EXPECT_TRUE(after.attached);
    EXPECT_FALSE(waiting.done());
    EXPECT_EQ(rig.legacy->events(), (std::vector<std::string>{"attach", "attach"}));
    EXPECT_EQ(rig.run(Access::sendFrame(engine, frame, current, std::nullopt)), SendOutcome::sent);
    EXPECT_EQ(replacement->calls(), 1u);
}

TEST_F(RemoteFileTaskEngineRepliesTest, ASecondWaitForOneIdCancelsTheFirst) {
    const core::Uuid id = core::Uuid::random();
    auto first = rig.start(Access::awaitReply(engine, id, 90s));
    auto second = rig.start(Access::awaitReply(engine, id, 90s));
    ASSERT_TRUE(first.done());
    EXPECT_EQ(first.value(), Reply{Reply::Cancelled{}});
    EXPECT_FALSE(second.done());
    rig.run(Access::resolveReply(engine, id, Reply{Reply::Done{"a.txt"}}));
    ASSERT_TRUE(second.done());
    EXPECT_EQ(second.value(), Reply{Reply::Done{"a.txt"}});
}

TEST_F(RemoteFileTaskEngineRepliesTest, AWaitIsNotEndedByItsCallersCancellation) {
    const core::Uuid id = core::Uuid::random();
    auto waiting = rig.start(Access::awaitReply(engine, id, 90s));
    waiting.cancel();
    rig.clock.runUntilIdle();
    EXPECT_FALSE(waiting.done());
    rig.run(Access::resolveReply(engine, id, Reply{Reply::Skipped{}}));
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::Skipped{}});
}

TEST_F(RemoteFileTaskEngineRepliesTest, AnAnswerIsKeptOnlyWhileARunHoldsItsId) {
    const core::Uuid streaming = core::Uuid::random();
    const core::Uuid unknown = core::Uuid::random();
    rig.run(Access::setRun(engine, streaming, core::Uuid::random()));
    rig.run(Access::resolveReply(engine, streaming, Reply{Reply::Accepted{42}}));
    rig.run(Access::resolveReply(engine, unknown, Reply{Reply::Accepted{7}}));
    EXPECT_EQ(rig.run(Access::state(engine)).earlyReplies, 1u);

    // The stored answer comes back at once; the unknown id waits until its time-out.
    EXPECT_EQ(rig.run(Access::awaitReply(engine, streaming, 90s)), (Reply{Reply::Accepted{42}}));
    auto waiting = rig.start(Access::awaitReply(engine, unknown, 90s));
    EXPECT_FALSE(waiting.done());
    rig.clock.advance(90s);
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::Timeout{}});
}

TEST_F(RemoteFileTaskEngineRepliesTest, EarlyStopCheckTable) {
    const auto failure = RemoteFileTransferFailure::diskFull();
    struct Row {
        Reply stored;
        std::optional<StreamOutcome> outcome;  // none: the reply stays for the next wait
    };
    const std::vector<Row> rows{
        {Reply{Reply::Rejected{failure}}, StreamOutcome{StreamOutcome::Peer{Reply{Reply::Rejected{failure}}}}},
        {Reply{Reply::Failed{failure}}, StreamOutcome{StreamOutcome::Peer{Reply{Reply::Failed{failure}}}}},
        {Reply{Reply::Paused{}}, StreamOutcome{StreamOutcome::Peer{Reply{Reply::Paused{}}}}},
        {Reply{Reply::Cancelled{}}, StreamOutcome{StreamOutcome::Peer{Reply{Reply::Cancelled{}}}}},
        {Reply{Reply::LinkLost{}}, StreamOutcome{StreamOutcome::Interrupted{}}},
        {Reply{Reply::Accepted{3}}, std::nullopt},
        {Reply{Reply::Put{RemoteFilePut{core::Uuid::random(), core::Uuid::random()}}}, std::nullopt},
        {Reply{Reply::Done{"b"}}, std::nullopt},
        {Reply{Reply::Skipped{}}, std::nullopt},
        {Reply{Reply::Timeout{}}, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const core::Uuid id = core::Uuid::random();
        rig.run(Access::setRun(engine, id, core::Uuid::random()));
        rig.run(Access::resolveReply(engine, id, rows[i].stored));
        EXPECT_EQ(rig.run(Access::takeEarlyReply(engine, id)), rows[i].outcome);
        auto next = rig.start(Access::awaitReply(engine, id, 1s));
        rig.clock.advance(1s);
        EXPECT_EQ(next.value(), rows[i].outcome ? Reply{Reply::Timeout{}} : rows[i].stored);
    }
    EXPECT_EQ(rig.run(Access::takeEarlyReply(engine, core::Uuid::random())), std::nullopt);
}

TEST_F(RemoteFileTaskEngineRepliesTest, KeepAlivesHoldAWaitUntilTheyStop) {
    const core::Uuid id = core::Uuid::random();
    auto waiting = rig.start(Access::awaitReply(engine, id, 60s));
    for (int i = 0; i < 300; ++i) {  // every 2 s for 10 minutes
        rig.clock.advance(2s);
        rig.run(Access::extendReply(engine, id));
    }
    EXPECT_FALSE(waiting.done());
    rig.clock.advance(59s);
    EXPECT_FALSE(waiting.done());
    rig.clock.advance(1s);
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::Timeout{}});
}

TEST_F(RemoteFileTaskEngineRepliesTest, EndingAllWaitsForgetsEveryEarlyReply) {
    const core::Uuid waited = core::Uuid::random();
    const core::Uuid stored = core::Uuid::random();
    rig.run(Access::setRun(engine, stored, core::Uuid::random()));
    rig.run(Access::resolveReply(engine, stored, Reply{Reply::Done{"c"}}));
    auto waiting = rig.start(Access::awaitReply(engine, waited, 90s));
    rig.run(Access::resolveAllWaiters(engine, Reply{Reply::LinkLost{}}));
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::LinkLost{}});
    const auto after = rig.run(Access::state(engine));
    EXPECT_EQ(after.waiters, 0u);
    EXPECT_EQ(after.earlyReplies, 0u);
}

}  // namespace
}  // namespace lumorra::protocol
