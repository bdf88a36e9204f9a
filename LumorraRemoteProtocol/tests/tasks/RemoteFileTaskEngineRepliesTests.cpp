#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Engine = RemoteFileTaskEngine;
using M = RemoteFileMessage;
using State = RemoteFileTaskState;
using FileState = RemoteFileTaskFileState;
using Failure = RemoteFileTransferFailure;
using testing::ScriptedSender;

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

template <class T>
std::size_t countOf(const std::vector<M>& messages) {
    std::size_t n = 0;
    for (const auto& m : messages) n += std::holds_alternative<T>(m.value) ? 1 : 0;
    return n;
}

// A controller whose host is scripted by the test: what the controller writes is kept, what the host
// says is delivered by hand.
class RemoteFileTaskEngineRepliesTest : public ::testing::Test {
protected:
    RemoteFileTaskEngineRepliesTest() { rig.configuration.maximumRunningTasksPerDirection = 1; }
    void TearDown() override {
        if (controller) rig.run(controller->close());
    }

    void start() {
        controller = rig.make(RemoteFileTaskRole::controller);
        rig.run(controller->attach(link->sender()));
    }
    // A planned upload of one file of `size` bytes, resumed, its put on the wire.
    RemoteFileTask upload(std::size_t size) {
        const auto source = rig.home.path() / ("src-" + core::Uuid::random().upperText());
        std::ofstream(source, std::ios::binary) << std::string(size, 'u');
        RemoteFileTask t;
        t.id = core::Uuid::random();
        t.name = "file";
        t.source = {RemoteFileSide::local, source.string()};
        t.destination = {RemoteFileSide::remote, "/dest"};
        RemoteFileTaskFile file;
        file.id = core::Uuid::random();
        file.rel = {"file"};
        file.sourcePath = source.string();
        file.size = size;
        t.files = {file};
        Engine::recount(t);
        rig.restore(controller, {t}, true);
        return t;
    }
    RemoteFileTask now(const RemoteFileTask& t) { return *rig.task(controller, t.id); }
    std::size_t chunksSent() const {
        std::size_t n = 0;
        for (const auto& f : link->frames()) n += !f.empty() && f[0] == 0x02;
        return n;
    }

    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    std::shared_ptr<Engine> controller;
};

TEST_F(RemoteFileTaskEngineRepliesTest, ARequestWithoutALinkIsNeverWritten) {
    controller = rig.make(RemoteFileTaskRole::controller);
    auto listing = rig.start(controller->list("/a", 0));
    EXPECT_EQ(outcome(listing), "connection_lost");
    rig.run(controller->attach(link->sender()));
    rig.run(controller->close());
    auto closed = rig.start(controller->list("/a", 0));
    EXPECT_EQ(outcome(closed), "unsupported");
    EXPECT_EQ(link->calls(), 0u);
    controller = nullptr;
}

TEST_F(RemoteFileTaskEngineRepliesTest, BackPressureIsRetriedEveryFourMilliseconds) {
    start();
    link->backpressure(3);
    auto listing = rig.start(controller->list("/a", 0));
    EXPECT_EQ(link->calls(), 1u);
    rig.clock.advance(4ms);
    rig.clock.advance(4ms);
    EXPECT_EQ(link->calls(), 3u);
    EXPECT_TRUE(link->frames().empty());
    rig.clock.advance(4ms);
    EXPECT_EQ(link->calls(), 4u);
    ASSERT_EQ(link->messages().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<M::Ls>(link->messages()[0].value));
    EXPECT_EQ(outcome(listing), "pending");
}

TEST_F(RemoteFileTaskEngineRepliesTest, ADetachDuringTheBackPressurePauseDropsTheFrame) {
    start();
    link->backpressure(1);
    auto listing = rig.start(controller->list("/a", 0));
    rig.run(controller->detach());
    rig.clock.advance(4ms);
    EXPECT_EQ(outcome(listing), "connection_lost");
    EXPECT_EQ(link->calls(), 1u);
}

TEST_F(RemoteFileTaskEngineRepliesTest, AFatalWriteEndsTheCurrentLinkOnce) {
    rig.keepChanges = true;
    start();
    auto waiting = rig.start(controller->list("/a", 0));
    const auto t = upload(3);
    ASSERT_EQ(now(t).state, State::transferring());
    link->fatal();
    const auto notices = rig.changes.size();
    auto failing = rig.start(controller->list("/b", 0));
    EXPECT_EQ(outcome(failing), "connection_lost");
    EXPECT_EQ(outcome(waiting), "connection_lost");
    EXPECT_FALSE(rig.run(controller->isAttached()));
    EXPECT_EQ(rig.legacy->events(), (std::vector<std::string>{"attach", "detach"}));
    // The lost link sets the task back, and that is published.
    EXPECT_EQ(now(t).state, State::waiting());
    EXPECT_GT(rig.changes.size(), notices);
}

TEST_F(RemoteFileTaskEngineRepliesTest, AFatalWriteOnAReplacedLinkLeavesTheNewOneAlone) {
    start();
    link->fatalAfter(rig.clock, 1s);
    auto old = rig.start(controller->list("/a", 0));
    auto replacement = ScriptedSender::create();
    rig.run(controller->attach(replacement->sender()));
    EXPECT_EQ(outcome(old), "connection_lost");
    auto current = rig.start(controller->list("/b", 0));
    ASSERT_EQ(replacement->calls(), 1u);
    rig.clock.advance(1s);
    EXPECT_TRUE(rig.run(controller->isAttached()));
    EXPECT_EQ(outcome(current), "pending");
    EXPECT_EQ(rig.legacy->events(), (std::vector<std::string>{"attach", "attach"}));
    auto another = rig.start(controller->list("/c", 0));
    EXPECT_EQ(replacement->calls(), 2u);
    EXPECT_EQ(outcome(another), "pending");
}

TEST_F(RemoteFileTaskEngineRepliesTest, AWaitIsNotEndedByItsCallersCancellation) {
    start();
    auto listing = rig.start(controller->list("/a", 0));
    listing.cancel();
    rig.clock.runUntilIdle();
    EXPECT_FALSE(listing.done());
    const auto sent = link->messages();
    ASSERT_EQ(sent.size(), 1u);
    const auto request = std::get<M::Ls>(sent[0].value).requestId;
    rig.deliver(controller, M{M::LsResult{request, "/a", {}, 0, 0}});
    EXPECT_EQ(outcome(listing), "ok");
}

// An answer that comes while the file's chunks flow: the ones that stop a stream stop it before the
// next chunk; the others are kept for the wait that follows the stream.
TEST_F(RemoteFileTaskEngineRepliesTest, AnAnswerDuringTheStreamStopsItOrWaitsForTheVerdict) {
    struct Row {
        std::string name;
        std::function<M(const core::Uuid&)> answer;
        bool stops;
        std::string fileState;  // "done", "skipped", "pending" or a failure code
        std::string taskState;
    };
    const std::vector<Row> rows{
        {"reject", [](const core::Uuid& id) { return M{M::Reject{id, Failure::diskFull()}}; }, true, "disk_full",
         "failed"},
        {"failed", [](const core::Uuid& id) { return M{M::Failed{id, Failure::ioError()}}; }, true, "io_error",
         "failed"},
        {"pause", [](const core::Uuid& id) { return M{M::Pause{id}}; }, true, "pending", "paused"},
        {"cancel", [](const core::Uuid& id) { return M{M::Cancel{id}}; }, true, "pending", "cancelled"},
        {"done", [](const core::Uuid& id) { return M{M::Done{id, "file"}}; }, false, "done", "done"},
        {"skipped", [](const core::Uuid& id) { return M{M::Skipped{id}}; }, false, "skipped", "done"},
        {"accept", [](const core::Uuid& id) { return M{M::Accept{id, 0}}; }, false, "protocol", "failed"},
    };
    auto describe = [](const RemoteFileTaskFileState& s) -> std::string {
        if (const auto* f = std::get_if<FileState::Failed>(&s.value)) return f->reason.rawValue;
        if (std::holds_alternative<FileState::Done>(s.value)) return "done";
        if (std::holds_alternative<FileState::Skipped>(s.value)) return "skipped";
        return "pending";
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        start();
        const auto t = upload(100'000);
        const auto id = t.files[0].id;
        link->backpressure(1);  // the first chunk waits, so the answer comes in mid-stream
        rig.deliver(controller, M{M::Accept{id, 0}});
        ASSERT_EQ(now(t).state, State::transferring());
        rig.deliver(controller, row.answer(id));
        rig.clock.advance(Engine::backpressurePause);
        const auto messages = link->messages();
        EXPECT_EQ(countOf<M::Eof>(messages), row.stops ? 0u : 1u);
        if (row.stops) {
            EXPECT_LE(chunksSent(), 1u);  // at most the chunk in flight
        } else {
            EXPECT_EQ(chunksSent(), 7u);
        }
        const auto ended = now(t);
        EXPECT_EQ(describe(ended.files[0].state), row.fileState);
        std::string state = std::holds_alternative<State::Failed>(ended.state.value)      ? "failed"
                            : std::holds_alternative<State::Paused>(ended.state.value)    ? "paused"
                            : std::holds_alternative<State::Cancelled>(ended.state.value) ? "cancelled"
                            : std::holds_alternative<State::Done>(ended.state.value)      ? "done"
                                                                                           : "other";
        EXPECT_EQ(state, row.taskState);
        rig.run(controller->close());
        controller = nullptr;
    }
}

TEST_F(RemoteFileTaskEngineRepliesTest, AnAnswerForATransferNobodyDrivesIsDropped) {
    start();
    // The task's file is known, but no attempt drives it yet.
    RemoteFileTask t;
    t.id = core::Uuid::random();
    const core::Uuid id = core::Uuid::random();
    rig.deliver(controller, M{M::Skipped{id}});
    const auto source = rig.home.path() / "later.txt";
    std::ofstream(source) << "abc";
    t.name = "later.txt";
    t.source = {RemoteFileSide::local, source.string()};
    t.destination = {RemoteFileSide::remote, "/dest"};
    t.files = {RemoteFileTaskFile{id, {"later.txt"}, false, source.string(), 3, 0, 0, FileState::pending()}};
    Engine::recount(t);
    rig.restore(controller, {t}, true);
    ASSERT_EQ(countOf<M::Put>(link->messages()), 1u);
    // The stale answer is no answer to the attempt: it times out.
    rig.clock.advance(90s - 1ms);
    EXPECT_EQ(now(t).state, State::transferring());
    rig.clock.advance(1ms);
    EXPECT_EQ(now(t).files[0].state, FileState::failed(Failure::timeout()));
}

TEST_F(RemoteFileTaskEngineRepliesTest, KeepAlivesHoldAWaitUntilTheyStop) {
    start();
    const auto t = upload(10);
    const auto id = t.files[0].id;
    for (int i = 0; i < 300; ++i) {  // every 2 s for 10 minutes
        rig.clock.advance(2s);
        rig.deliver(controller, M{M::Hashing{id}});
    }
    EXPECT_EQ(now(t).state, State::transferring());
    rig.clock.advance(90s - 1ms);
    EXPECT_EQ(now(t).state, State::transferring());
    rig.clock.advance(1ms);
    EXPECT_EQ(now(t).state, State::failed(Failure::timeout()));
}

TEST_F(RemoteFileTaskEngineRepliesTest, ALostLinkForgetsTheAnswersKeptForItsRuns) {
    start();
    const auto t = upload(100'000);
    const auto id = t.files[0].id;
    link->backpressure(1);
    rig.deliver(controller, M{M::Accept{id, 0}});
    rig.deliver(controller, M{M::Done{id, "file"}});  // kept for the verdict wait
    rig.run(controller->detach());
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_EQ(now(t).state, State::waiting());

    auto next = ScriptedSender::create();
    rig.run(controller->attach(next->sender()));
    rig.clock.runUntilIdle();
    // A new attempt, which the kept answer does not end.
    EXPECT_EQ(countOf<M::Put>(next->messages()), 1u);
    EXPECT_EQ(now(t).state, State::transferring());
    EXPECT_EQ(now(t).files[0].state, FileState::pending());
}

}  // namespace
}  // namespace lumorra::protocol
