#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Access = RemoteFileTaskEngineTestAccess;
using Engine = RemoteFileTaskEngine;
using Reply = RemoteFileTaskEngine::Reply;
using Version = RemoteFileTransferProtocolVersion;
using State = RemoteFileTaskState;
using FileState = RemoteFileTaskFileState;
using Failure = RemoteFileTransferFailure;
using M = RemoteFileMessage;
using testing::ScriptedSender;

const auto keepBoth = RemoteFileConflictStrategy::keepBoth;

std::string describe(const State& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, State::Failed>) return "failed " + s.reason.rawValue;
            else if constexpr (std::is_same_v<S, State::Waiting>) return "waiting";
            else if constexpr (std::is_same_v<S, State::Scanning>) return "scanning";
            else if constexpr (std::is_same_v<S, State::Transferring>) return "transferring";
            else if constexpr (std::is_same_v<S, State::Paused>) return "paused";
            else if constexpr (std::is_same_v<S, State::Done>) return "done";
            else return "cancelled";
        },
        state.value);
}

const std::vector<State>& everyState() {
    static const std::vector<State> states{State::waiting(),     State::scanning(), State::transferring(),
                                           State::paused(),      State::done(),     State::failed(Failure::busy()),
                                           State::cancelled()};
    return states;
}

RemoteFileTask taskIn(const State& state, RemoteFileTaskDirection direction = RemoteFileTaskDirection::upload) {
    RemoteFileTask task;
    task.id = core::Uuid::random();
    task.direction = direction;
    task.name = "item";
    task.state = state;
    task.source = {RemoteFileSide::local, "/src/item"};
    task.destination = {RemoteFileSide::remote, "/dest"};
    return task;
}

class RemoteFileTaskEngineQueueTest : public ::testing::Test {
protected:
    RemoteFileTaskEngineQueueTest() { rig.keepChanges = true; }

    testing::FileTaskEngineRig rig;

    std::shared_ptr<Engine> controller(Version version = Version::v2) {
        return rig.make(RemoteFileTaskRole::controller, version);
    }
    std::vector<RemoteFileTask> tasks(const std::shared_ptr<Engine>& engine) { return rig.run(engine->tasks()); }
    std::optional<RemoteFileTask> task(const std::shared_ptr<Engine>& engine, const core::Uuid& id) {
        for (auto& t : tasks(engine))
            if (t.id == id) return t;
        return std::nullopt;
    }
    void put(const std::shared_ptr<Engine>& engine, const RemoteFileTask& t) { rig.run(Access::putTask(engine, t)); }
    std::filesystem::path file(const std::string& name, std::uint64_t size = 3) {
        const auto path = rig.home.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << std::string(size, 'x');
        return path;
    }
    static RemoteFileUploadRequest uploadOf(const std::filesystem::path& path, std::string destination = "/dest") {
        return RemoteFileUploadRequest(RemoteFileURL{path.string()}, std::move(destination), keepBoth);
    }
};

TEST_F(RemoteFileTaskEngineQueueTest, CreationTable) {
    const auto folder = rig.home.path() / "photos";
    std::filesystem::create_directories(folder / "inner");
    const auto link = rig.home.path() / "shortcut";
    std::filesystem::create_directory_symlink(folder, link);
    const auto huge = rig.home.path() / "huge.bin";
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);  // sparse: 3 GiB of nothing
        ::close(fd);
    }
    const auto small = file("docs/report.pdf", 5);
    const auto localDir = RemoteFileURL{(rig.home.path() / "in" / "..").string() + "/"};

    struct Row {
        std::string name;
        Version version;
        std::function<std::vector<core::Uuid>(Engine&)> create;
        std::string state;
        std::string taskName;
        bool isDirectory;
        std::string destination;
        std::uint64_t totalBytes;
        std::size_t files;
    };
    using Requests = std::vector<RemoteFileUploadRequest>;
    using Downloads = std::vector<RemoteFileDownloadRequest>;
    const std::vector<Row> rows{
        {"a link to a folder", Version::v2,
         [&](Engine& e) { return rig.run(e.upload(Requests{uploadOf(link.string() + "/")})); }, "waiting", "shortcut",
         true, "/dest", 0, 0},
        {"a link to a folder over v1", Version::v1,
         [&](Engine& e) { return rig.run(e.upload(Requests{uploadOf(link)})); }, "failed unsupported", "shortcut", true,
         "/downloads/Lumorra", 0, 0},
        {"3 GiB over v1", Version::v1, [&](Engine& e) { return rig.run(e.upload(Requests{uploadOf(huge, "/x")})); },
         "failed too_large", "huge.bin", false, "/downloads/Lumorra", std::uint64_t{3} << 30, 0},
        {"3 GiB over v2", Version::v2, [&](Engine& e) { return rig.run(e.upload(Requests{uploadOf(huge)})); },
         "waiting", "huge.bin", false, "/dest", std::uint64_t{3} << 30, 0},
        {"a missing file", Version::v2,
         [&](Engine& e) { return rig.run(e.upload(Requests{uploadOf(rig.home.path() / "gone")})); },
         "failed not_found", "gone", false, "/dest", 0, 0},
        {"no destination", Version::v2, [&](Engine& e) { return rig.run(e.upload(Requests{uploadOf(small, "")})); },
         "failed forbidden", "report.pdf", false, "", 5, 0},
        {"a missing file without destination", Version::v2,
         [&](Engine& e) { return rig.run(e.upload(Requests{uploadOf(rig.home.path() / "gone", "")})); },
         "failed forbidden", "gone", false, "", 0, 0},
        {"the receiver's default", Version::v2,
         [&](Engine& e) {
             return rig.run(e.upload(
                 Requests{RemoteFileUploadRequest::receiverDefault(RemoteFileURL{small.string()}, keepBoth)}));
         },
         "waiting", "report.pdf", false, "", 5, 0},
        {"a relative download", Version::v2,
         [&](Engine& e) { return rig.run(e.download(Downloads{{"a/b", false, 9, 0, localDir, keepBoth}})); },
         "failed forbidden", "b", false, rig.home.path().string(), 9, 1},
        {"a download with NUL", Version::v2,
         [&](Engine& e) {
             return rig.run(e.download(Downloads{{std::string("/a\0b", 4), false, 9, 0, localDir, keepBoth}}));
         },
         "failed forbidden", std::string("a\0b", 3), false, rig.home.path().string(), 9, 1},
        {"a file download", Version::v2,
         [&](Engine& e) { return rig.run(e.download(Downloads{{"/r/x.txt", false, 9, 7, localDir, keepBoth}})); },
         "waiting", "x.txt", false, rig.home.path().string(), 9, 1},
        {"a file download over v1", Version::v1,
         [&](Engine& e) { return rig.run(e.download(Downloads{{"/r/x.txt", false, 9, 7, localDir, keepBoth}})); },
         "waiting", "x.txt", false, rig.home.path().string(), 9, 0},
        {"a folder download over v1", Version::v1,
         [&](Engine& e) { return rig.run(e.download(Downloads{{"/r/dir/", true, 9, 7, localDir, keepBoth}})); },
         "failed unsupported", "dir", true, rig.home.path().string(), 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto engine = controller(row.version);
        const auto ids = row.create(*engine);
        ASSERT_EQ(ids.size(), 1u);
        const auto created = task(engine, ids[0]);
        ASSERT_TRUE(created);
        EXPECT_EQ(describe(created->state), row.state);
        EXPECT_EQ(created->name, row.taskName);
        EXPECT_EQ(created->isDirectory, row.isDirectory);
        EXPECT_EQ(created->destination.path, row.destination);
        EXPECT_EQ(created->totalBytes, row.totalBytes);
        EXPECT_EQ(created->fileCount, row.isDirectory ? 0 : 1);
        ASSERT_EQ(created->files.size(), row.files);
        const bool failed = std::holds_alternative<State::Failed>(created->state.value);
        EXPECT_EQ(created->failedFileCount, failed ? 1 : 0);
        if (failed) {
            rig.run(engine->retry(ids[0]));
            const auto retried = task(engine, ids[0]);
            EXPECT_EQ(describe(retried->state), "waiting");
            EXPECT_EQ(retried->failedFileCount, 0);
        }
    }
}

TEST_F(RemoteFileTaskEngineQueueTest, UploadNamesALinkAfterItselfAndADownloadEntryAfterItsPath) {
    const auto target = file("real/data.bin", 4);
    const auto link = rig.home.path() / "alias.bin";
    std::filesystem::create_symlink(target, link);
    auto engine = controller();
    const auto dir = rig.home.path().string();
    const auto ids = rig.run(engine->upload({uploadOf(dir + "/./real/../alias.bin")}));
    const auto up = task(engine, ids[0]);
    EXPECT_EQ(up->source.path, link.string());
    EXPECT_EQ(up->totalBytes, 4u);
    EXPECT_EQ(up->direction, RemoteFileTaskDirection::upload);

    const auto down = rig.run(engine->download({{"/r/x.txt/", false, 9, 7, RemoteFileURL{dir}, keepBoth}}));
    const auto entry = task(engine, down[0])->files.at(0);
    EXPECT_EQ(entry.rel, std::vector<std::string>{"x.txt"});
    EXPECT_EQ(entry.sourcePath, "/r/x.txt/");
    EXPECT_EQ(entry.size, 9u);
    EXPECT_EQ(entry.modifiedMs, 7);
    EXPECT_EQ(entry.state, FileState::pending());
}

TEST_F(RemoteFileTaskEngineQueueTest, EmptyUploadStillNotifiesAndHostsOrClosedEnginesCreateNothing) {
    auto engine = controller();
    EXPECT_TRUE(rig.run(engine->upload({})).empty());
    EXPECT_EQ(rig.changes.size(), 1u);

    const auto small = file("f");
    auto host = rig.make(RemoteFileTaskRole::host);
    EXPECT_TRUE(rig.run(host->upload({uploadOf(small)})).empty());
    EXPECT_TRUE(rig.run(host->download({{"/a", false, 1, 0, RemoteFileURL{"/tmp"}, keepBoth}})).empty());
    EXPECT_TRUE(tasks(host).empty());

    rig.run(engine->close());
    const auto before = rig.changes.size();
    EXPECT_TRUE(rig.run(engine->upload({uploadOf(small)})).empty());
    EXPECT_TRUE(rig.run(engine->download({{"/a", false, 1, 0, RemoteFileURL{"/tmp"}, keepBoth}})).empty());
    EXPECT_EQ(rig.changes.size(), before);
    EXPECT_TRUE(tasks(engine).empty());
}

TEST_F(RemoteFileTaskEngineQueueTest, TransitionTable) {
    struct Op {
        std::string name;
        std::function<core::asio::awaitable<void>(Engine&, core::Uuid)> run;
        // The state each of everyState() ends in; "gone" when removed.
        std::vector<std::string> after;
    };
    const std::vector<Op> ops{
        {"pause", [](Engine& e, core::Uuid id) { return e.pause(id); },
         {"paused", "paused", "paused", "paused", "done", "failed busy", "cancelled"}},
        {"resume", [](Engine& e, core::Uuid id) { return e.resume(id); },
         {"waiting", "scanning", "transferring", "waiting", "done", "failed busy", "cancelled"}},
        {"cancel", [](Engine& e, core::Uuid id) { return e.cancel(id); },
         {"cancelled", "cancelled", "cancelled", "cancelled", "done", "failed busy", "cancelled"}},
        {"retry", [](Engine& e, core::Uuid id) { return e.retry(id); },
         {"waiting", "scanning", "transferring", "paused", "done", "waiting", "cancelled"}},
        {"remove", [](Engine& e, core::Uuid id) { return e.remove(id); },
         {"waiting", "scanning", "transferring", "paused", "gone", "gone", "gone"}},
    };
    for (const auto& op : ops) {
        for (std::size_t i = 0; i < everyState().size(); ++i) {
            const auto& from = everyState()[i];
            SCOPED_TRACE(op.name + " from " + describe(from));
            auto engine = controller();
            auto t = taskIn(from);
            t.bytesPerSecond = 5;
            put(engine, t);
            const auto notices = rig.changes.size();
            rig.run(op.run(*engine, t.id));
            const auto now = task(engine, t.id);
            const std::string got = now ? describe(now->state) : "gone";
            EXPECT_EQ(got, op.after[i]);
            const bool changed = !now || !(now->state == from);
            // An operation that does not apply changes nothing and reports nothing.
            EXPECT_EQ(rig.changes.size() - notices, changed ? 1u : 0u);
            if (!changed) {
                EXPECT_EQ(now->bytesPerSecond, 5);
            }
        }
    }
    // An unknown id.
    auto engine = controller();
    const auto notices = rig.changes.size();
    rig.run(engine->cancel(core::Uuid::random()));
    rig.run(engine->remove(core::Uuid::random()));
    EXPECT_EQ(rig.changes.size(), notices);
}

TEST_F(RemoteFileTaskEngineQueueTest, BulkFormsOverEveryState) {
    struct Bulk {
        std::string name;
        std::function<core::asio::awaitable<void>(Engine&)> run;
        std::vector<std::string> after;
    };
    const std::vector<Bulk> bulks{
        {"pauseAll", [](Engine& e) { return e.pauseAll(); },
         {"paused", "paused", "paused", "paused", "done", "failed busy", "cancelled"}},
        {"startAll", [](Engine& e) { return e.startAll(); },
         {"waiting", "scanning", "transferring", "waiting", "done", "waiting", "cancelled"}},
        {"cancelAll", [](Engine& e) { return e.cancelAll(); },
         {"cancelled", "cancelled", "cancelled", "cancelled", "done", "failed busy", "cancelled"}},
        {"clearFinished", [](Engine& e) { return e.clearFinished(); },
         {"waiting", "scanning", "transferring", "paused"}},
    };
    for (const auto& bulk : bulks) {
        SCOPED_TRACE(bulk.name);
        auto engine = controller();
        for (const auto& state : everyState()) put(engine, taskIn(state));
        rig.run(bulk.run(*engine));
        std::vector<std::string> got;
        for (const auto& t : tasks(engine)) got.push_back(describe(t.state));
        EXPECT_EQ(got, bulk.after);
    }
}

TEST_F(RemoteFileTaskEngineQueueTest, AVersionOneLinkCannotPause) {
    auto engine = controller(Version::v1);
    const auto waiting = taskIn(State::waiting());
    const auto transferring = taskIn(State::transferring());
    put(engine, waiting);
    put(engine, transferring);
    rig.run(engine->pause(waiting.id));
    rig.run(engine->pauseAll());
    EXPECT_EQ(task(engine, waiting.id)->state, State::waiting());
    EXPECT_EQ(task(engine, transferring.id)->state, State::transferring());
    EXPECT_TRUE(rig.changes.empty());
}

TEST_F(RemoteFileTaskEngineQueueTest, WhatPauseAndCancelTellThePeer) {
    auto engine = controller();
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    auto sent = [&] {
        rig.clock.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& m : link->messages()) {
            if (auto* p = std::get_if<M::Pause>(&m.value)) out.push_back("pause " + p->id.upperText());
            if (auto* c = std::get_if<M::Cancel>(&m.value)) out.push_back("cancel " + c->id.upperText());
        }
        return out;
    };

    // Never run: no current file, nothing to tell.
    const auto fresh = taskIn(State::waiting());
    put(engine, fresh);
    rig.run(engine->cancel(fresh.id));
    EXPECT_TRUE(sent().empty());

    // A current file whose transfer is not running: pause keeps quiet, cancel tells.
    auto idle = taskIn(State::transferring());
    idle.currentFileID = core::Uuid::random();
    put(engine, idle);
    rig.run(engine->pause(idle.id));
    EXPECT_TRUE(sent().empty());
    rig.run(engine->cancel(idle.id));
    EXPECT_EQ(sent(), std::vector<std::string>{"cancel " + idle.currentFileID->upperText()});

    // A running transfer: pause tells the peer and wakes the file's waiter.
    auto running = taskIn(State::transferring());
    running.currentFileID = core::Uuid::random();
    put(engine, running);
    rig.run(Access::setRun(engine, *running.currentFileID, core::Uuid::random()));
    auto waiting = rig.start(Access::awaitReply(engine, *running.currentFileID, std::chrono::seconds(90)));
    rig.run(engine->pause(running.id));
    ASSERT_TRUE(waiting.done());
    EXPECT_EQ(waiting.value(), Reply{Reply::Paused{}});
    EXPECT_EQ(sent().back(), "pause " + running.currentFileID->upperText());
    EXPECT_EQ(rig.run(Access::state(engine)).runs, 0u);
}

TEST_F(RemoteFileTaskEngineQueueTest, CancelOfALegacyTaskGoesToTheLegacyEngineOnly) {
    auto engine = controller(Version::v1);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    auto legacyTask = taskIn(State::transferring());
    legacyTask.legacyTransferID = core::Uuid::random();
    legacyTask.currentFileID = core::Uuid::random();
    put(engine, legacyTask);
    rig.run(engine->cancel(legacyTask.id));
    rig.clock.runUntilIdle();
    EXPECT_EQ(rig.legacy->events().back(), "cancel " + legacyTask.legacyTransferID->upperText());
    EXPECT_TRUE(link->messages().empty());
    EXPECT_EQ(task(engine, legacyTask.id)->state, State::cancelled());
}

TEST_F(RemoteFileTaskEngineQueueTest, RetryResetsFailedFilesAndRemovesTheirPartials) {
    auto engine = controller();
    auto t = taskIn(State::failed(Failure::hashMismatch()), RemoteFileTaskDirection::download);
    t.legacyTransferID = core::Uuid::random();
    RemoteFileTaskFile done{core::Uuid::random(), {"item", "a"}, false, "/r/a", 4, 0, 4, FileState::done()};
    RemoteFileTaskFile bad{core::Uuid::random(), {"item", "b"}, false, "/r/b", 6, 0, 3, FileState::failed(Failure::hashMismatch())};
    t.files = {done, bad};
    put(engine, t);
    // The partial of the failed file and its sidecar, as a receipt leaves them.
    const auto part = rig.home.path() / Engine::partialFileName(bad.id);
    std::ofstream(part) << "abc";
    const auto sidecar = engine->partials() / (bad.id.upperText() + ".json");
    std::filesystem::create_directories(sidecar.parent_path());
    Engine::writePartialMeta(sidecar, {part.string(), 6, 0, 0}, core::FileSystem::system());

    rig.run(engine->retry(t.id));
    const auto retried = task(engine, t.id);
    EXPECT_EQ(retried->state, State::waiting());
    EXPECT_FALSE(retried->legacyTransferID);
    EXPECT_EQ(retried->files[0], done);
    EXPECT_EQ(retried->files[1].state, FileState::pending());
    EXPECT_EQ(retried->files[1].transferred, 0u);
    EXPECT_EQ(retried->failedFileCount, 0);
    EXPECT_EQ(retried->transferredBytes, 4u);
    EXPECT_EQ(retried->totalBytes, 10u);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(sidecar));
}

TEST_F(RemoteFileTaskEngineQueueTest, SnapshotAndRestore) {
    auto engine = controller();
    auto transferring = taskIn(State::transferring());
    transferring.bytesPerSecond = 100;
    transferring.etaSeconds = 4;
    const auto done = taskIn(State::done());
    put(engine, transferring);
    put(engine, done);
    const auto saved = rig.run(engine->snapshot());
    ASSERT_EQ(saved.tasks.size(), 2u);
    EXPECT_EQ(saved.version, 1);
    EXPECT_EQ(saved.tasks[0].state, State::paused());
    EXPECT_EQ(saved.tasks[0].bytesPerSecond, 0);
    EXPECT_FALSE(saved.tasks[0].etaSeconds);
    EXPECT_EQ(saved.tasks[1].state, State::done());

    // Into an engine that already holds one of them, changed since.
    auto other = controller();
    auto present = done;
    present.name = "kept";
    put(other, present);
    auto stored = RemoteFileTaskSnapshot::decode(saved.encoded());
    stored.tasks[0].legacyTransferID = core::Uuid::random();
    stored.tasks[0].state = State::scanning();
    const auto notices = rig.changes.size();
    rig.run(other->restore(stored));
    EXPECT_EQ(rig.changes.size() - notices, 1u);
    const auto restored = tasks(other);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0], present);
    EXPECT_EQ(restored[1].id, transferring.id);
    EXPECT_EQ(restored[1].state, State::paused());
    EXPECT_FALSE(restored[1].legacyTransferID);
}

TEST_F(RemoteFileTaskEngineQueueTest, RecountAndCompletedFileCount) {
    auto t = taskIn(State::done());
    t.files = {
        {core::Uuid::random(), {"item"}, true, "/s", 0, 0, 0, FileState::failed(Failure::forbidden())},
        {core::Uuid::random(), {"item", "a"}, false, "/s/a", 10, 0, 3, FileState::done()},
    };
    Engine::recount(t);
    EXPECT_EQ(t.failedFileCount, 1);
    EXPECT_EQ(t.doneFileCount, 1);
    EXPECT_EQ(t.fileCount, 1);
    EXPECT_EQ(t.totalBytes, 10u);
    EXPECT_EQ(t.transferredBytes, 10u);  // a done file counts whole

    t.files.push_back({core::Uuid::random(), {"item", "b"}, false, "/s/b", 5, 0, 9, FileState::pending()});
    t.files.push_back({core::Uuid::random(), {"item", "c"}, false, "/s/c", 5, 0, 2, FileState::skipped()});
    Engine::recount(t);
    EXPECT_EQ(t.fileCount, 3);
    EXPECT_EQ(t.transferredBytes, 10u + 5u + 2u);  // counts capped at the size
    EXPECT_EQ(t.skippedFileCount, 1);

    auto engine = controller();
    put(engine, t);
    auto paused = taskIn(State::paused());
    paused.doneFileCount = 7;
    put(engine, paused);
    EXPECT_EQ(rig.run(engine->completedFileCount()), 1);
}

TEST_F(RemoteFileTaskEngineQueueTest, AFileStepCountsAsAWholeRecount) {
    auto base = taskIn(State::transferring());
    base.files = {
        {core::Uuid::random(), {"item", "empty"}, true, "/s/empty", 0, 0, 0, FileState::pending()},
        {core::Uuid::random(), {"item", "a"}, false, "/s/a", 10, 0, 4, FileState::pending()},
        {core::Uuid::random(), {"item", "b"}, false, "/s/b", 5, 0, 5, FileState::done()},
    };
    Engine::recount(base);
    struct Case {
        const char* name;
        std::size_t index;
        std::function<void(RemoteFileTaskFile&)> change;
    };
    const std::vector<Case> cases = {
        {"done", 1, [](auto& f) { f.state = FileState::done(); f.transferred = f.size; }},
        {"failed", 1, [](auto& f) { f.state = FileState::failed(Failure::forbidden()); }},
        {"skipped", 1, [](auto& f) { f.state = FileState::skipped(); }},
        {"a folder failed", 0, [](auto& f) { f.state = FileState::failed(Failure::exists()); }},
        {"grown", 1, [](auto& f) { f.size = 40; f.state = FileState::done(); f.transferred = 40; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stepped = base;
        Access::recountStep(stepped, c.index, c.change);
        auto whole = stepped;
        Engine::recount(whole);
        EXPECT_EQ(stepped, whole);
    }

    // Counters that cannot hold the file's share (counted over the size, or gone astray) are made anew.
    auto over = base;
    over.files[1].transferred = 30;
    over.transferredBytes = 35;
    Access::recountStep(over, 1, [](auto& f) { f.state = FileState::done(); f.transferred = f.size; });
    EXPECT_EQ(over.transferredBytes, 15u);
    auto astray = base;
    astray.doneFileCount = 0;
    Access::recountStep(astray, 2, [](auto& f) { f.state = FileState::failed(Failure::forbidden()); });
    EXPECT_EQ(astray.doneFileCount, 0);
    EXPECT_EQ(astray.failedFileCount, 1);
    EXPECT_EQ(astray.transferredBytes, 4u + 5u);
}

TEST_F(RemoteFileTaskEngineQueueTest, TheEndOfALinkSetsTasksBack) {
    auto engine = controller();
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    std::vector<RemoteFileTask> all;
    for (const auto& state : everyState()) {
        all.push_back(taskIn(state));
        put(engine, all.back());
    }
    // A measured transferring task, so that the lost link has samples to empty.
    rig.run(Access::notifyProgress(engine, true));
    EXPECT_FALSE(rig.run(Access::samples(engine, all[2].id)).empty());

    rig.run(engine->detach());
    std::vector<std::string> got;
    for (const auto& t : tasks(engine)) got.push_back(describe(t.state));
    EXPECT_EQ(got, (std::vector<std::string>{"waiting", "waiting", "waiting", "paused", "done", "failed busy",
                                             "cancelled"}));
    EXPECT_TRUE(rig.run(Access::samples(engine, all[2].id)).empty());

    put(engine, taskIn(State::transferring()));
    rig.run(engine->close());
    got.clear();
    for (const auto& t : tasks(engine)) got.push_back(describe(t.state));
    EXPECT_EQ(got, (std::vector<std::string>{"paused", "paused", "paused", "paused", "done", "failed busy",
                                             "cancelled", "paused"}));
}

}  // namespace
}  // namespace lumorra::protocol
