#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Engine = RemoteFileTaskEngine;
using M = RemoteFileMessage;
using State = RemoteFileTaskState;
using Failure = RemoteFileTransferFailure;
using Version = RemoteFileTransferProtocolVersion;
using testing::Frame;
using testing::ScriptedSender;

Frame control(const M& message) { return RemoteFileFrameCodec::encode(message); }
M cancel(const core::Uuid& id) { return M{M::Cancel{id}}; }

// What a request's task ended with: "ok", a failure code, or "pending".
template <class T>
std::string outcome(lumorra::testing::TestTask<T>& task) {
    if (!task.done()) return "pending";
    try {
        (void)task.value();
        return "ok";
    } catch (const RemoteFileTransferFailureError& e) {
        return e.code();
    }
}

class RemoteFileTaskEngineTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;
    fs::path inbox = rig.home.path() / "Downloads";

    void SetUp() override {
        fs::create_directories(inbox);
        rig.fileSystem->onReceiveDirectory = [this](const std::optional<std::string>&,
                                                    const std::vector<std::string>&) { return inbox; };
        rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    }
    void attach(const std::shared_ptr<Engine>& engine, const std::shared_ptr<ScriptedSender>& link) {
        rig.run(engine->attach(link->sender()));
    }
    static RemoteFilePut put(const core::Uuid& id, std::uint64_t size = 3) {
        return RemoteFilePut{id, core::Uuid::random(), std::nullopt, {"a.txt"}, false, size, 0,
                             RemoteFileConflictStrategy::keepBoth};
    }
    // A planned upload of one file, as a snapshot holds it.
    RemoteFileTask plannedUpload(const std::string& name, const std::string& text) {
        const auto source = rig.home.path() / "src" / name;
        fs::create_directories(source.parent_path());
        std::ofstream(source, std::ios::binary) << text;
        RemoteFileTask t;
        t.id = core::Uuid::random();
        t.name = name;
        t.source = {RemoteFileSide::local, source.string()};
        t.destination = {RemoteFileSide::remote, "/dest"};
        t.state = State::paused();
        RemoteFileTaskFile file;
        file.id = core::Uuid::random();
        file.rel = {name};
        file.sourcePath = source.string();
        file.size = text.size();
        const auto modified = fs::last_write_time(source);
        file.modifiedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::file_clock::to_sys(modified).time_since_epoch())
                              .count();
        t.files = {file};
        Engine::recount(t);
        return t;
    }
    static std::vector<RemoteFilePut> puts(const ScriptedSender& link) {
        std::vector<RemoteFilePut> out;
        for (const auto& m : link.messages())
            if (const auto* p = std::get_if<M::Put>(&m.value)) out.push_back(p->put);
        return out;
    }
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
    for (const auto role : {RemoteFileTaskRole::host, RemoteFileTaskRole::controller}) {
        SCOPED_TRACE(role == RemoteFileTaskRole::host ? "host" : "controller");
        rig.legacy = std::make_shared<testing::RecordingLegacyEngine>(rig.runtime.workers());
        auto engine = rig.make(role);
        EXPECT_FALSE(rig.run(engine->isAttached()));
        // Nothing processes a frame before the first attach.
        engine->receive(control(cancel(core::Uuid::random())));
        rig.clock.runUntilIdle();
        EXPECT_TRUE(rig.fileSystem->calls().empty());
        EXPECT_TRUE(rig.legacy->events().empty());
        EXPECT_TRUE(rig.legacy->received().empty());
        EXPECT_FALSE(fs::exists(engine->partials()));
        EXPECT_EQ(rig.clock.pendingWaits(), 0u);

        std::weak_ptr<Engine> weak = engine;
        engine.reset();
        rig.clock.runUntilIdle();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(rig.clock.pendingWaits(), 0u);
    }
}

// Each lifecycle event from each state, on a controller: whether a link is left, what the legacy engine
// saw and whether the task list was published.
TEST_F(RemoteFileTaskEngineTest, LifecycleTable) {
    enum class From { detached, attached, closed };
    enum class Event { attach, detach, close };
    struct Row {
        From from;
        Event event;
        bool attachedAfter;
        std::vector<std::string> legacyCalls;  // made by the event
        bool published;
    };
    const std::vector<Row> rows{
        {From::detached, Event::attach, true, {"attach"}, true},
        {From::detached, Event::detach, false, {}, false},
        {From::detached, Event::close, false, {"close"}, true},
        {From::attached, Event::attach, true, {"attach"}, true},
        {From::attached, Event::detach, false, {"detach"}, true},
        {From::attached, Event::close, false, {"close"}, true},
        {From::closed, Event::attach, false, {}, false},
        {From::closed, Event::detach, false, {}, false},
        {From::closed, Event::close, false, {}, false},
    };
    rig.keepChanges = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        auto engine = rig.make(RemoteFileTaskRole::controller);
        auto link = ScriptedSender::create();
        if (row.from == From::attached) attach(engine, link);
        if (row.from == From::closed) rig.run(engine->close());
        const auto legacyBefore = rig.legacy->events().size();
        const auto noticesBefore = rig.changes.size();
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
        EXPECT_EQ(rig.run(engine->isAttached()), row.attachedAfter);
        const auto events = rig.legacy->events();
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(legacyBefore), events.end()),
                  row.legacyCalls);
        EXPECT_EQ(rig.legacy->hasSender(), row.attachedAfter);
        EXPECT_EQ(rig.changes.size() - noticesBefore, row.published ? 1u : 0u);
        rig.run(engine->close());
    }
}

TEST_F(RemoteFileTaskEngineTest, AttachOverALiveLinkEndsEveryWaitAndRestartsTheWork) {
    // A controller with a request and an upload under way on the first link.
    auto controller = rig.make(RemoteFileTaskRole::controller);
    auto first = ScriptedSender::create();
    attach(controller, first);
    auto listing = rig.start(controller->list("/a", 0));
    const auto upload = plannedUpload("a.txt", "abc");
    rig.restore(controller, {upload}, true);
    ASSERT_EQ(puts(*first).size(), 1u);
    ASSERT_EQ(rig.task(controller, upload.id)->state, State::transferring());

    auto second = ScriptedSender::create();
    attach(controller, second);
    EXPECT_EQ(outcome(listing), "connection_lost");
    // The upload starts again on the new link only; the old link hears nothing more.
    EXPECT_EQ(puts(*second).size(), 1u);
    EXPECT_EQ(puts(*first).size(), 1u);
    EXPECT_EQ(rig.task(controller, upload.id)->state, State::transferring());
    rig.run(controller->close());

    // A host whose get waits for its acceptance: the acceptance that comes on the new link is no
    // longer the engine's own.
    rig.fileSystem->onReadableFile = [this](const std::string&) {
        std::ofstream(rig.home.path() / "f.bin") << "data";
        return RemoteFileSourceInfo{rig.home.path() / "f.bin", 4, 0};
    };
    auto host = rig.make(RemoteFileTaskRole::host);
    auto hostFirst = ScriptedSender::create();
    attach(host, hostFirst);
    const core::Uuid id = core::Uuid::random();
    rig.deliver(host, M{M::Get{id, core::Uuid::random(), "/f.bin"}});
    ASSERT_EQ(hostFirst->messages().size(), 1u);
    auto hostSecond = ScriptedSender::create();
    attach(host, hostSecond);
    rig.deliver(host, M{M::Accept{id, 0}});
    EXPECT_TRUE(hostSecond->frames().empty());
    EXPECT_EQ(rig.legacy->received(), std::vector<Frame>{control(M{M::Accept{id, 0}})});
    rig.run(host->close());
}

TEST_F(RemoteFileTaskEngineTest, OnlyTheFirstAttachStartsThePumpsAndCloseEndsThem) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    attach(engine, ScriptedSender::create());
    rig.run(engine->detach());
    attach(engine, ScriptedSender::create());
    auto link = ScriptedSender::create();
    attach(engine, link);
    // One pump each way: a frame is processed once, an answer sent once.
    const Frame offer = control(M{M::Offer{core::Uuid::random(), "a.txt", 3, std::string(64, 'a')}});
    engine->receive(offer);
    const core::Uuid id = core::Uuid::random();
    rig.deliver(engine, M{M::Put{put(id)}});
    EXPECT_EQ(rig.legacy->received(), std::vector<Frame>{offer});
    EXPECT_EQ(link->messages(), (std::vector<M>{M{M::Accept{id, 0}}}));

    rig.run(engine->close());
    engine->receive(offer);
    rig.deliver(engine, M{M::Put{put(core::Uuid::random())}});
    EXPECT_EQ(rig.legacy->received().size(), 1u);
    EXPECT_EQ(link->calls(), 1u);
    std::weak_ptr<Engine> weak = engine;
    engine.reset();
    rig.clock.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rig.clock.pendingWaits(), 0u);
}

TEST_F(RemoteFileTaskEngineTest, FramesReceivedWhileDetachedWaitForTheNextAttach) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    const Frame one = control(cancel(core::Uuid::random()));
    const Frame two = control(cancel(core::Uuid::random()));
    const Frame three = control(cancel(core::Uuid::random()));

    engine->receive(one);
    engine->receive(two);
    rig.clock.runUntilIdle();
    EXPECT_TRUE(rig.legacy->received().empty());
    attach(engine, ScriptedSender::create());
    EXPECT_EQ(rig.legacy->received(), (std::vector<Frame>{one, two}));

    rig.run(engine->detach());
    engine->receive(three);
    rig.clock.runUntilIdle();
    EXPECT_EQ(rig.legacy->received().size(), 2u);
    // Closed instead of attached: the frame that waited is dropped, and so is one after the close.
    rig.run(engine->close());
    engine->receive(three);
    rig.clock.runUntilIdle();
    EXPECT_EQ(rig.legacy->received(), (std::vector<Frame>{one, two}));
}

TEST_F(RemoteFileTaskEngineTest, AMessageQueuedBeforeADetachNeverReachesTheNextLink) {
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto first = ScriptedSender::create();
    attach(engine, first);
    // The channel is full: the first answer waits in its pause, the second behind it in the queue.
    first->backpressure(1000);
    const core::Uuid a = core::Uuid::random();
    const core::Uuid b = core::Uuid::random();
    rig.deliver(engine, M{M::Put{put(a)}});
    rig.deliver(engine, M{M::Put{put(b)}});
    ASSERT_EQ(first->calls(), 1u);

    rig.run(engine->detach());
    rig.clock.advance(Engine::backpressurePause);
    auto second = ScriptedSender::create();
    attach(engine, second);
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_EQ(second->calls(), 0u);
    EXPECT_TRUE(first->frames().empty());
    // The new link carries what is queued for it.
    const core::Uuid c = core::Uuid::random();
    rig.deliver(engine, M{M::Put{put(c)}});
    EXPECT_EQ(second->messages(), (std::vector<M>{M{M::Accept{c, 0}}}));
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineTest, AnAcceptanceFromAnEarlierLinkNeverAnswersTheRunOfALaterOne) {
    std::ofstream(rig.home.path() / "f.bin") << std::string(20, 'f');
    rig.fileSystem->onReadableFile = [this](const std::string&) {
        return RemoteFileSourceInfo{rig.home.path() / "f.bin", 20, 0};
    };
    auto engine = rig.make(RemoteFileTaskRole::host);
    attach(engine, ScriptedSender::create());  // the first link
    rig.run(engine->detach());
    auto link = ScriptedSender::create();
    attach(engine, link);
    const core::Uuid id = core::Uuid::random();
    rig.deliver(engine, M{M::Get{id, core::Uuid::random(), "/f.bin"}});
    ASSERT_EQ(link->messages().size(), 1u);
    // Still queued from the first link when the second came up.
    RemoteFileTaskEngineTestAccess::receiveUnder(engine, control(M{M::Accept{id, 7}}), 1);
    rig.clock.runUntilIdle();
    EXPECT_EQ(link->messages().size(), 1u);
    rig.deliver(engine, M{M::Accept{id, 3}});
    const auto frames = link->frames();
    ASSERT_EQ(frames.size(), 3u);  // the announcement, one chunk, the end
    const auto chunk = std::get<RemoteFileFrame::Chunk>(RemoteFileFrameCodec::decode(frames[1]).value);
    EXPECT_EQ(chunk.offset, 3u);
    rig.run(engine->close());
}

}  // namespace
}  // namespace lumorra::protocol
