#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using Access = RemoteFileTaskEngineTestAccess;
using Reply = RemoteFileTaskEngine::Reply;
using Version = RemoteFileTransferProtocolVersion;
using testing::Frame;
using testing::ScriptedSender;

class RemoteFileTaskEngineTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;

    Access::State state(const std::shared_ptr<RemoteFileTaskEngine>& engine) {
        return rig.run(Access::state(engine));
    }
    void attach(const std::shared_ptr<RemoteFileTaskEngine>& engine, const std::shared_ptr<ScriptedSender>& link) {
        rig.run(engine->attach(link->sender()));
    }
    static Frame control(const RemoteFileMessage& message) { return RemoteFileFrameCodec::encode(message); }
    static RemoteFileMessage cancel(const core::Uuid& id) { return RemoteFileMessage{RemoteFileMessage::Cancel{id}}; }
};

TEST_F(RemoteFileTaskEngineTest, ConfigurationDefaults) {
    const RemoteFileTaskEngineConfiguration configuration;
    EXPECT_EQ(configuration.maximumRunningTasksPerDirection, 2);
    EXPECT_EQ(configuration.maximumConcurrentIncoming, 8);
    EXPECT_EQ(configuration.replyTimeout, 90s);
    EXPECT_EQ(configuration.stallTimeout, 60s);
    EXPECT_EQ(configuration.requestTimeout, 60s);
    EXPECT_EQ(configuration.progressInterval, 300ms);
    EXPECT_EQ(configuration.hashingKeepaliveInterval, 2s);
    EXPECT_EQ(configuration.incomingIdleTimeout, 120s);
    EXPECT_EQ(configuration.prefixHashDelay, core::Duration::zero());
    ASSERT_TRUE(configuration.availableCapacity);
    EXPECT_TRUE(configuration.availableCapacity(rig.home.path() / "missing" / "deeper").has_value());
}

TEST_F(RemoteFileTaskEngineTest, VersionAndCapabilitiesByRole) {
    const RemoteFileTransferCapabilities v1{false, false, false, false, std::uint64_t{2'147'483'648}, false};
    const RemoteFileTransferCapabilities v2{true, true, true, true, std::nullopt, true};
    EXPECT_EQ(RemoteFileTransferCapabilities::v1, v1);
    EXPECT_EQ(RemoteFileTransferCapabilities::v2, v2);
    struct Row {
        RemoteFileTaskRole role;
        Version given;
        Version spoken;
        RemoteFileTransferCapabilities capabilities;
    };
    const std::vector<Row> rows{
        {RemoteFileTaskRole::host, Version::v1, Version::v2, v2},
        {RemoteFileTaskRole::host, Version::v2, Version::v2, v2},
        {RemoteFileTaskRole::controller, Version::v1, Version::v1, v1},
        {RemoteFileTaskRole::controller, Version::v2, Version::v2, v2},
    };
    for (const auto& row : rows) {
        auto engine = rig.make(row.role, row.given);
        EXPECT_EQ(engine->role(), row.role);
        EXPECT_EQ(engine->protocolVersion(), row.spoken);
        EXPECT_EQ(engine->capabilities(), row.capabilities);
        EXPECT_EQ(RemoteFileTransferCapabilities::forVersion(row.spoken), row.capabilities);
    }
}

TEST_F(RemoteFileTaskEngineTest, ConstructionStartsNothingAndADroppedEngineLeavesNoTask) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    const auto fresh = state(engine);
    EXPECT_EQ(fresh.epoch, 0u);
    EXPECT_FALSE(fresh.attached);
    EXPECT_FALSE(fresh.closed);
    EXPECT_EQ(fresh.pumps, 0u);
    engine->receive(control(cancel(core::Uuid::random())));
    rig.clock.runUntilIdle();
    EXPECT_TRUE(rig.fileSystem->calls().empty());
    EXPECT_TRUE(rig.legacy->events().empty());
    EXPECT_FALSE(std::filesystem::exists(engine->partials()));

    std::weak_ptr<RemoteFileTaskEngine> weak = engine;
    engine.reset();
    rig.clock.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rig.clock.pendingWaits(), 0u);
}

// Each lifecycle event from each state: the epoch's move, whether a link is left and what the legacy engine saw.
TEST_F(RemoteFileTaskEngineTest, LifecycleTable) {
    enum class From { detached, attached, closed };
    enum class Event { attach, detach, close };
    struct Row {
        From from;
        Event event;
        std::uint64_t epochStep;
        bool attachedAfter;
        std::vector<std::string> legacyCalls;  // made by the event
    };
    const std::vector<Row> rows{
        {From::detached, Event::attach, 1, true, {"attach"}},
        {From::detached, Event::detach, 0, false, {}},
        {From::detached, Event::close, 1, false, {"close"}},
        {From::attached, Event::attach, 1, true, {"attach"}},
        {From::attached, Event::detach, 1, false, {"detach"}},
        {From::attached, Event::close, 1, false, {"close"}},
        {From::closed, Event::attach, 0, false, {}},
        {From::closed, Event::detach, 0, false, {}},
        {From::closed, Event::close, 0, false, {}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        auto engine = rig.make(RemoteFileTaskRole::host);
        auto link = ScriptedSender::create();
        if (row.from == From::attached) attach(engine, link);
        if (row.from == From::closed) rig.run(engine->close());
        const auto before = state(engine);
        const auto legacyBefore = rig.legacy->events().size();
        switch (row.event) {
            case Event::attach:
                attach(engine, ScriptedSender::create());
                break;
            case Event::detach:
                rig.run(engine->detach());
                break;
            case Event::close:
                rig.run(engine->close());
                break;
        }
        const auto after = state(engine);
        EXPECT_EQ(after.epoch, before.epoch + row.epochStep);
        EXPECT_EQ(after.attached, row.attachedAfter);
        EXPECT_EQ(rig.run(engine->isAttached()), row.attachedAfter);
        const auto events = rig.legacy->events();
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(legacyBefore), events.end()),
                  row.legacyCalls);
        EXPECT_EQ(rig.legacy->hasSender(), row.attachedAfter);
        rig.run(engine->close());
    }
}

TEST_F(RemoteFileTaskEngineTest, AttachOverALiveLinkEndsEveryWaitAndMovesTheEpochByOne) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    attach(engine, ScriptedSender::create());
    const core::Uuid a = core::Uuid::random();
    const core::Uuid b = core::Uuid::random();
    rig.run(Access::setRun(engine, a, core::Uuid::random()));
    auto first = rig.start(Access::awaitReply(engine, a, 90s));
    auto second = rig.start(Access::awaitReply(engine, b, 90s));
    ASSERT_FALSE(first.done());
    const auto before = state(engine);

    attach(engine, ScriptedSender::create());
    ASSERT_TRUE(first.done());
    ASSERT_TRUE(second.done());
    EXPECT_EQ(first.value(), Reply{Reply::LinkLost{}});
    EXPECT_EQ(second.value(), Reply{Reply::LinkLost{}});
    const auto after = state(engine);
    EXPECT_EQ(after.epoch, before.epoch + 1);
    EXPECT_TRUE(after.attached);
    EXPECT_EQ(after.runs, 0u);
    EXPECT_EQ(after.waiters, 0u);
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineTest, OnlyTheFirstAttachStartsThePumpsAndCloseEndsThem) {
    auto engine = rig.make(RemoteFileTaskRole::controller);
    attach(engine, ScriptedSender::create());
    EXPECT_EQ(state(engine).pumps, 2u);
    rig.run(engine->detach());
    attach(engine, ScriptedSender::create());
    attach(engine, ScriptedSender::create());
    EXPECT_EQ(state(engine).pumps, 2u);
    rig.run(engine->close());
    EXPECT_EQ(state(engine).pumps, 0u);
}

TEST_F(RemoteFileTaskEngineTest, FramesReceivedWhileDetachedWaitForTheNextAttach) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    std::vector<Frame> processed;
    Access::probeProcessing(engine, [&](const Frame& frame) { processed.push_back(frame); });
    const Frame one = control(cancel(core::Uuid::random()));
    const Frame two = control(cancel(core::Uuid::random()));
    const Frame three = control(cancel(core::Uuid::random()));

    engine->receive(one);
    engine->receive(two);
    rig.clock.runUntilIdle();
    EXPECT_TRUE(processed.empty());
    attach(engine, ScriptedSender::create());
    EXPECT_EQ(processed, (std::vector<Frame>{one, two}));

    rig.run(engine->detach());
    engine->receive(three);
    rig.clock.runUntilIdle();
    EXPECT_EQ(state(engine).attachWaiters, 1u);
    rig.run(engine->close());
    engine->receive(three);  // after close: refused at once
    rig.clock.runUntilIdle();
    EXPECT_EQ(processed, (std::vector<Frame>{one, two}));
    EXPECT_EQ(state(engine).pumps, 0u);
}

TEST_F(RemoteFileTaskEngineTest, AMessageQueuedBeforeADetachNeverReachesTheNextLink) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto first = ScriptedSender::create();
    attach(engine, first);
    const auto sent = cancel(core::Uuid::random());
    // One that cannot be framed is skipped; the next still goes out.
    rig.run(Access::enqueue(engine, RemoteFileMessage{RemoteFileMessage::Ignored{}}));
    rig.run(Access::enqueue(engine, sent));
    EXPECT_EQ(first->messages(), (std::vector<RemoteFileMessage>{sent}));

    rig.run(engine->detach());
    rig.run(Access::enqueue(engine, cancel(core::Uuid::random())));
    auto second = ScriptedSender::create();
    attach(engine, second);
    EXPECT_EQ(second->calls(), 0u);
    EXPECT_EQ(first->calls(), 1u);
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineTest, AnAcceptanceFromAnEarlierLinkNeverAnswersTheRunOfALaterOne) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    attach(engine, ScriptedSender::create());
    const auto first = state(engine).epoch;
    rig.run(engine->detach());
    attach(engine, ScriptedSender::create());
    const core::Uuid id = core::Uuid::random();
    auto reply = rig.start(Access::awaitReply(engine, id, 90s));
    using M = RemoteFileMessage;
    // Still queued from the first link when the second came up.
    Access::receiveUnder(engine, control(M{M::Accept{id, 7}}), first);
    rig.clock.runUntilIdle();
    EXPECT_FALSE(reply.done());
    engine->receive(control(M{M::Accept{id, 3}}));
    rig.clock.runUntilIdle();
    ASSERT_TRUE(reply.done());
    EXPECT_EQ(reply.value(), (Reply{Reply::Accepted{3}}));
}

TEST_F(RemoteFileTaskEngineTest, AdmitHoldsItsCallerWhileTheInboxIsOverItsBound) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    // Nothing drains before the first attach.
    auto full = rig.start(engine->admit(Frame(RemoteFileTaskEngine::maximumInboxBytes, 0)));
    EXPECT_TRUE(full.done());
    auto over = rig.start(engine->admit(Frame(1, 0)));
    rig.clock.advance(RemoteFileTaskEngine::backpressurePause * 10);
    EXPECT_FALSE(over.done());
    attach(engine, ScriptedSender::create());
    rig.clock.advance(RemoteFileTaskEngine::backpressurePause);
    ASSERT_TRUE(over.done());
    EXPECT_FALSE(over.error());
    // A closed engine keeps nobody waiting, also while its frames wait for a link.
    rig.run(engine->detach());
    auto another = rig.start(engine->admit(Frame(RemoteFileTaskEngine::maximumInboxBytes + 1, 0)));
    rig.clock.advance(RemoteFileTaskEngine::backpressurePause * 10);
    EXPECT_FALSE(another.done());
    rig.run(engine->close());
    rig.clock.advance(RemoteFileTaskEngine::backpressurePause);
    EXPECT_TRUE(another.done());
}

TEST_F(RemoteFileTaskEngineTest, ALinkPairCarriesQueuedMessagesBothWays) {
    auto host = rig.make(RemoteFileTaskRole::host);
    auto controller = rig.make(RemoteFileTaskRole::controller, Version::v2, false);
    std::vector<Frame> atHost;
    std::vector<Frame> atController;
    Access::probeProcessing(host, [&](const Frame& frame) { atHost.push_back(frame); });
    Access::probeProcessing(controller, [&](const Frame& frame) { atController.push_back(frame); });
    rig.run(host->attach(testing::deliverTo(controller)));
    rig.run(controller->attach(testing::deliverTo(host)));
    const auto up = cancel(core::Uuid::random());
    const auto down = cancel(core::Uuid::random());
    rig.run(Access::enqueue(controller, up));
    rig.run(Access::enqueue(host, down));
    EXPECT_EQ(atHost, std::vector<Frame>{control(up)});
    EXPECT_EQ(atController, std::vector<Frame>{control(down)});
    rig.run(host->close());
    rig.run(controller->close());
}

}  // namespace
}  // namespace lumorra::protocol
