#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using Access = RemoteFileTaskEngineTestAccess;
using Reply = RemoteFileTaskEngine::Reply;
using M = RemoteFileMessage;
using Version = RemoteFileTransferProtocolVersion;
using testing::Frame;
using testing::ScriptedSender;

class RemoteFileTaskEngineDispatchTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();

    std::shared_ptr<RemoteFileTaskEngine> attached(RemoteFileTaskRole role, Version version = Version::v2,
                                                   bool withLegacy = true) {
        auto engine = rig.make(role, version, withLegacy);
        rig.run(engine->attach(link->sender()));
        return engine;
    }
    static Frame control(const M& message) { return RemoteFileFrameCodec::encode(message); }
    void deliver(const std::shared_ptr<RemoteFileTaskEngine>& engine, const Frame& frame) {
        engine->receive(frame);
        rig.clock.runUntilIdle();
    }
    static RemoteFilePut put(const core::Uuid& id) {
        return RemoteFilePut{id, core::Uuid::random(), std::nullopt, {"a.txt"}, false, 3, 0,
                             RemoteFileConflictStrategy::keepBoth};
    }
};

TEST_F(RemoteFileTaskEngineDispatchTest, FramesThatAreNotTheEnginesOwnGoToTheLegacyEngine) {
    const core::Uuid id = core::Uuid::random();
    const Frame offer = control(M{M::Offer{id, "a.txt", 3, std::string(64, 'a')}});
    const Frame cancel = control(M{M::Cancel{id}});
    const Frame chunk = RemoteFileFrameCodec::encodeChunk(id, 0, std::vector<std::uint8_t>{1, 2, 3});
    const Frame ls = control(M{M::Ls{core::Uuid::random(), "/", 0}});
    const Frame unknownType = Frame{0x01, '{', '"', 't', 'y', 'p', 'e', '"', ':', '"', 'x', '"', '}'};
    struct Row {
        std::string name;
        RemoteFileTaskRole role;
        Version version;
        Frame frame;
        bool toLegacy;
    };
    const std::vector<Row> rows{
        {"host, version-1 offer of an unknown id", RemoteFileTaskRole::host, Version::v2, offer, true},
        {"host, version-1 cancel of an unknown id", RemoteFileTaskRole::host, Version::v2, cancel, true},
        {"host, chunk without a receipt", RemoteFileTaskRole::host, Version::v2, chunk, true},
        {"host, unknown type", RemoteFileTaskRole::host, Version::v2, unknownType, true},
        {"host, ls", RemoteFileTaskRole::host, Version::v2, ls, false},
        {"host, first byte 0x03", RemoteFileTaskRole::host, Version::v2, Frame{0x03, 0x00}, false},
        {"version-1 controller, ls", RemoteFileTaskRole::controller, Version::v1, ls, true},
        {"version-1 controller, first byte 0x03", RemoteFileTaskRole::controller, Version::v1, Frame{0x03}, true},
        {"version-2 controller, ls", RemoteFileTaskRole::controller, Version::v2, ls, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.legacy = std::make_shared<testing::RecordingLegacyEngine>(rig.runtime.workers());
        auto engine = attached(row.role, row.version);
        deliver(engine, row.frame);
        EXPECT_EQ(rig.legacy->received(), row.toLegacy ? std::vector<Frame>{row.frame} : std::vector<Frame>{});
        rig.run(engine->close());
    }
    // Without a legacy engine the same frames are dropped.
    link = ScriptedSender::create();
    auto alone = attached(RemoteFileTaskRole::host, Version::v2, false);
    deliver(alone, chunk);
    deliver(alone, offer);
    EXPECT_EQ(link->calls(), 0u);
    rig.run(alone->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, AVersionOneMessageOfAnOwnedTransferIsTheEnginesOwn) {
    auto engine = attached(RemoteFileTaskRole::controller);
    const core::Uuid id = core::Uuid::random();
    rig.run(Access::setRun(engine, id, core::Uuid::random()));
    auto waiting = rig.start(Access::awaitReply(engine, id, 90s));
    deliver(engine, control(M{M::Accept{id, 12}}));
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::Accepted{12}});
    EXPECT_TRUE(rig.legacy->received().empty());
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, AnUndecodableFrameDoesNotDisturbTheNextOne) {
    auto engine = attached(RemoteFileTaskRole::host);
    const core::Uuid id = core::Uuid::random();
    rig.run(Access::setRun(engine, id, core::Uuid::random()));
    auto waiting = rig.start(Access::awaitReply(engine, id, 90s));
    deliver(engine, Frame{0x03, 0x01});
    deliver(engine, Frame{0x01, '{'});
    deliver(engine, control(M{M::Skipped{id}}));
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::Skipped{}});
    EXPECT_EQ(link->calls(), 0u);
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, HostRequestsAtAControllerAreIgnored) {
    auto engine = attached(RemoteFileTaskRole::controller);
    const core::Uuid request = core::Uuid::random();
    const std::vector<M> requests{
        M{M::Ls{request, "/", 0}},
        M{M::Mkdir{request, "/", "a"}},
        M{M::Rename{request, "/", "a", "b"}},
        M{M::Delete{request, {"/a"}}},
        M{M::Exists{request, "/", {"a"}}},
        M{M::Scan{request, "/", 0}},
        M{M::Get{core::Uuid::random(), core::Uuid::random(), "/a"}},
    };
    for (const auto& message : requests) deliver(engine, control(message));
    EXPECT_TRUE(rig.fileSystem->calls().empty());
    EXPECT_EQ(link->calls(), 0u);
    EXPECT_TRUE(rig.legacy->received().empty());
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, APutAtAControllerAnswersItsWaitOrItsRun) {
    auto engine = attached(RemoteFileTaskRole::controller);
    const core::Uuid waited = core::Uuid::random();
    const core::Uuid running = core::Uuid::random();
    const core::Uuid unknown = core::Uuid::random();
    const RemoteFilePut forWait = put(waited);
    const RemoteFilePut forRun = put(running);
    auto waiting = rig.start(Access::awaitReply(engine, waited, 90s));
    rig.run(Access::setRun(engine, running, core::Uuid::random()));
    deliver(engine, control(M{M::Put{forWait}}));
    deliver(engine, control(M{M::Put{forRun}}));
    deliver(engine, control(M{M::Put{put(unknown)}}));
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), (Reply{Reply::Put{forWait}}));
    EXPECT_EQ(rig.run(Access::state(engine)).earlyReplies, 1u);
    EXPECT_EQ(rig.run(Access::awaitReply(engine, running, 90s)), (Reply{Reply::Put{forRun}}));
    rig.run(engine->close());
}

// A failed or cancelled put that is still being prepared is disowned and marked, so that the preparation
// discards its result; a paused one is disowned only, its partial data kept.
TEST_F(RemoteFileTaskEngineDispatchTest, APreparationEndedByThePeerIsDisowned) {
    auto engine = attached(RemoteFileTaskRole::host);
    struct Row {
        std::string name;
        std::function<M(const core::Uuid&)> message;
        bool marked;
    };
    const std::vector<Row> rows{
        {"failed", [](const core::Uuid& id) { return M{M::Failed{id, RemoteFileTransferFailure::diskFull()}}; }, true},
        {"cancel", [](const core::Uuid& id) { return M{M::Cancel{id}}; }, true},
        {"pause", [](const core::Uuid& id) { return M{M::Pause{id}}; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const core::Uuid id = core::Uuid::random();
        rig.run(Access::setPreparing(engine, id));
        deliver(engine, control(row.message(id)));
        EXPECT_EQ(rig.run(Access::preparation(engine, id)), (std::pair{false, row.marked}));
    }
    EXPECT_TRUE(rig.legacy->received().empty());  // an id being prepared is the engine's own
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, TaskEndIsReportedByAHostWhenAnyFileFinished) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        RemoteFileTaskRole role;
        std::int64_t ok;
        std::int64_t failed;
        bool reported;
    };
    const std::vector<Row> rows{
        {RemoteFileTaskRole::host, 0, 0, false},
        {RemoteFileTaskRole::host, 1, 0, true},
        {RemoteFileTaskRole::host, 0, 1, true},
        {RemoteFileTaskRole::host, kMax, kMax, true},
        {RemoteFileTaskRole::host, kMax - 1, 1, true},
        {RemoteFileTaskRole::controller, 1, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.ok) + " + " + std::to_string(row.failed));
        rig.taskEnds.clear();
        auto engine = attached(row.role);
        const RemoteFileTaskEnd end{core::Uuid::random(), RemoteFileHostDirection::toHost, row.ok, row.failed, "t", 2, "/x"};
        deliver(engine, control(M{M::TaskEnd{end}}));
        EXPECT_EQ(rig.taskEnds, row.reported ? std::vector<RemoteFileTaskEnd>{end} : std::vector<RemoteFileTaskEnd>{});
        rig.run(engine->close());
    }
}

}  // namespace
}  // namespace lumorra::protocol
