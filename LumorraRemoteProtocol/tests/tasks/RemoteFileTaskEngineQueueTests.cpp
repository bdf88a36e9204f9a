/*
 * Drives a RemoteFileTaskEngine through its queue: creating tasks, moving them between states
 * singly or in bulk, saving and restoring them, and keeping their counters. The fixture's rig runs
 * the engine's coroutines, holds a temporary home and a clock, and collects the published task
 * lists in `rig.changes`. Most tests bring a task into a state, call one operation, then compare
 * the task, the number of published lists and the messages on `link` with a table. The order of
 * steps matters: an engine needs an attached link before a task can run, and the one upload slot
 * goes to the first upload resumed.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Engine = RemoteFileTaskEngine;
using Version = RemoteFileTransferProtocolVersion;
using State = RemoteFileTaskState;
using FileState = RemoteFileTaskFileState;
using Failure = RemoteFileTransferFailure;
using M = RemoteFileMessage;
using testing::ScriptedSender;

// An unqualified name for the strategy used in nearly every request here, which keeps the request
// rows short.
const auto keepBoth = RemoteFileConflictStrategy::keepBoth;

// Gives a state the word the tables use. A failure also carries its raw code, so Failure::busy()
// becomes "failed busy" and a wrong reason shows up as well as a wrong state.
std::string describe(const State& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            // The branches must be `if constexpr`: the lambda is compiled once per alternative,
            // and a plain `if` would need `s.reason` to exist in each of them. The last `else`
            // takes whatever is left, so a new state needs a branch of its own or it reads as
            // "cancelled".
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

// The order is part of the contract: column i of each `after` list in the transition table belongs
// to element i here, and the bulk test resumes its tasks by the indices 0, 1 and 2. A state added
// or moved here means editing those tables too.
const std::vector<State>& everyState() {
    // A function-local static is built once and outlives the calls, so the returned reference
    // stays valid.
    static const std::vector<State> states{State::waiting(),     State::scanning(), State::transferring(),
                                           State::paused(),      State::done(),     State::failed(Failure::busy()),
                                           State::cancelled()};
    return states;
}

// A task as a snapshot holds it; an upload of a file under "src" unless said otherwise.
RemoteFileTask savedTask(const State& state, RemoteFileTaskDirection direction = RemoteFileTaskDirection::upload) {
    RemoteFileTask task;
    // A fresh id for each call lets one engine hold several of these tasks side by side.
    task.id = core::Uuid::random();
    task.direction = direction;
    task.name = "item";
    task.state = state;
    task.source = {direction == RemoteFileTaskDirection::upload ? RemoteFileSide::local : RemoteFileSide::remote,
                   "/src/item"};
    // Remote for both directions; the tests that let a download start its scan put a local folder
    // here first.
    task.destination = {RemoteFileSide::remote, "/dest"};
    return task;
}

// Each test gets a new rig and link, and the fixture closes the engines made through `controller`.
// Members are destroyed in reverse order, so `engines` goes before the rig it was made from.
class RemoteFileTaskEngineQueueTest : public ::testing::Test {
protected:
    RemoteFileTaskEngineQueueTest() {
        rig.keepChanges = true;
        // With one task per direction, a single transferring upload is enough to hold the other
        // uploads in waiting, which is how the tests get a stable waiting state on an attached
        // engine.
        rig.configuration.maximumRunningTasksPerDirection = 1;
    }
    // Runs before the members are destroyed, so the rig can still drive the close. An engine that
    // a test has already closed is closed a second time here.
    ~RemoteFileTaskEngineQueueTest() override {
        for (auto& engine : engines) rig.run(engine->close());
    }

    testing::FileTaskEngineRig rig;
    std::vector<std::shared_ptr<Engine>> engines;  // closed at the end, so no runner is left waiting
    // Records what the engine sends but answers nothing by itself, so a put stays open until a
    // test delivers an answer.
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();

    // Makes the engine and also keeps it in `engines`; one made straight from `rig.make` has to be
    // looked after by its test.
    std::shared_ptr<Engine> controller(Version version = Version::v2) {
        engines.push_back(rig.make(RemoteFileTaskRole::controller, version));
        return engines.back();
    }
    std::vector<RemoteFileTask> tasks(const std::shared_ptr<Engine>& engine) { return rig.run(engine->tasks()); }
    std::optional<RemoteFileTask> task(const std::shared_ptr<Engine>& engine, const core::Uuid& id) {
        return rig.task(engine, id);
    }
    // Writes `size` bytes of 'x' under the home folder and makes the missing parents, so
    // file("docs/report.pdf", 5) creates `docs` and a 5-byte file. The sizes reappear as
    // `totalBytes` in the checks.
    std::filesystem::path file(const std::string& name, std::uint64_t size = 3) {
        const auto path = rig.home.path() / name;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before the path is used.
        std::ofstream(path) << std::string(size, 'x');
        return path;
    }
    // Passes the path on as text, untouched, so that trailing slashes and ".." parts reach the
    // engine as a caller typed them.
    static RemoteFileUploadRequest uploadOf(const std::filesystem::path& path, std::string destination = "/dest") {
        return RemoteFileUploadRequest(RemoteFileURL{path.string()}, std::move(destination), keepBoth);
    }
    // A saved upload of one planned file, whose source exists.
    RemoteFileTask plannedUpload(const State& state) {
        auto t = savedTask(state);
        // The id in the name keeps two planned uploads from sharing a source.
        const auto source = file("src/" + t.id.upperText(), 3);
        t.source.path = source.string();
        // The planned size of 3 equals what `file` has just written. Having an entry here is what
        // makes the task planned: it can go on to its put without looking through the source
        // first.
        t.files = {RemoteFileTaskFile{core::Uuid::random(), {"item"}, false, source.string(), 3, 0, 0, {}}};
        // Derives the counters from the entry, here one file of 3 bytes, so the restored task
        // starts out consistent.
        Engine::recount(t);
        return t;
    }
    // Brings a task into `state` the way a caller and the link do (the engine attached to `link`, which
    // answers nothing): terminal and paused ones restored; waiting ones resumed while the upload slot is
    // taken (or no link is attached); a scanning one is a folder download asking for its scan; a
    // transferring one an upload waiting for the answer to its put. Returns the task as it now stands.
    RemoteFileTask bring(const std::shared_ptr<Engine>& engine, const State& state) {
        RemoteFileTask t;
        // Restored as paused and then set going, since a saved task does not come back in a
        // running state.
        if (std::holds_alternative<State::Scanning>(state.value)) {
            t = savedTask(State::paused(), RemoteFileTaskDirection::download);
            // A folder without planned files has to ask the peer for its contents, and as nobody
            // answers, the task stays in scanning.
            t.isDirectory = true;
            t.destination = {RemoteFileSide::local, rig.home.path().string()};
            rig.restore(engine, {t}, true);
        } else if (std::holds_alternative<State::Transferring>(state.value)) {
            // The existing source and the planned entry let the upload get as far as its put,
            // which stays unanswered.
            t = plannedUpload(State::paused());
            rig.restore(engine, {t}, true);
        } else if (std::holds_alternative<State::Waiting>(state.value)) {
            // Nothing in the task itself holds it in waiting. On an attached engine the caller has
            // to bring a transferring upload first, or this one takes the free slot.
            t = savedTask(State::paused());
            rig.restore(engine, {t}, true);
        } else {
            t = savedTask(state);
            rig.restore(engine, {t});
        }
        auto now = *task(engine, t.id);
        // EXPECT rather than ASSERT, because the fatal form returns without a value and this
        // method has to return a task.
        EXPECT_EQ(now.state, state);
        return now;
    }
};

// Each row creates one task on an engine of its own with no link attached, so an accepted task
// rests in waiting and a refused one is already failed when its id comes back. A refusal is still
// a task in the queue, and the loop retries it afterwards.
TEST_F(RemoteFileTaskEngineQueueTest, CreationTable) {
    const auto folder = rig.home.path() / "photos";
    std::filesystem::create_directories(folder / "inner");
    const auto link = rig.home.path() / "shortcut";
    // The link's own name, "shortcut", is expected as the task name, while the task counts as a
    // folder because of what the link points to.
    std::filesystem::create_directory_symlink(folder, link);
    const auto huge = rig.home.path() / "huge.bin";
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // The size is 3 * 2^30 = 3221225472 bytes. The shift is done in off_t because it would
        // overflow a 32-bit int.
        ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);  // sparse: 3 GiB of nothing
        ::close(fd);
    }
    const auto small = file("docs/report.pdf", 5);
    // Ends up as "<home>/in/../" although `in` is not created here, and the rows expect plain
    // "<home>". The path is therefore cleaned by its text, without needing its parts on disk.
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
        // The number of planned entries right after creation. Uploads have none yet, a v2 file
        // download has its single entry at once, and over v1 a file download has none.
        std::size_t files;
    };
    using Requests = std::vector<RemoteFileUploadRequest>;
    using Downloads = std::vector<RemoteFileDownloadRequest>;
    // Some rows fix which rule wins. A missing file without a destination fails as forbidden, not
    // as not_found, so the destination is judged first. Over v1 the uploads show
    // "/downloads/Lumorra" whatever folder was asked for. A folder download starts with 0 bytes
    // although its request says 9, while a file download takes the 9 as its total.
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
             // This task also shows an empty destination, yet it waits where the "no destination"
             // row fails: asking for the receiver's default is a different request from naming an
             // empty path.
             return rig.run(e.upload(
                 Requests{RemoteFileUploadRequest::receiverDefault(RemoteFileURL{small.string()}, keepBoth)}));
         },
         "waiting", "report.pdf", false, "", 5, 0},
        {"a relative download", Version::v2,
         [&](Engine& e) { return rig.run(e.download(Downloads{{"a/b", false, 9, 0, localDir, keepBoth}})); },
         "failed forbidden", "b", false, rig.home.path().string(), 9, 1},
        {"a download with NUL", Version::v2,
         [&](Engine& e) {
             // The length is passed because the constructor from a C string would stop at the NUL
             // and leave "/a", an ordinary absolute path.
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
        // The version is fixed when an engine is made, so each row needs its own; it also keeps
        // the tasks of earlier rows out of this queue.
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
        // A file task counts as one file before it has planned entries, as the upload rows with an
        // empty `files` show. A folder stays at 0 until its contents are known.
        EXPECT_EQ(created->fileCount, row.isDirectory ? 0 : 1);
        ASSERT_EQ(created->files.size(), row.files);
        const bool failed = std::holds_alternative<State::Failed>(created->state.value);
        EXPECT_EQ(created->failedFileCount, failed ? 1 : 0);
        if (failed) {
            // Retry puts the task back in the queue without judging it again: the missing file is
            // still missing, yet the task waits and its failure count is back to 0.
            rig.run(engine->retry(ids[0]));
            const auto retried = task(engine, ids[0]);
            EXPECT_EQ(describe(retried->state), "waiting");
            EXPECT_EQ(retried->failedFileCount, 0);
        }
    }
}

// The upload path is tidied as text and the link at its end is kept, while the size comes from the
// file behind the link. A download entry takes its name from the last part of the remote path.
TEST_F(RemoteFileTaskEngineQueueTest, UploadNamesALinkAfterItselfAndADownloadEntryAfterItsPath) {
    const auto target = file("real/data.bin", 4);
    const auto link = rig.home.path() / "alias.bin";
    std::filesystem::create_symlink(target, link);
    auto engine = controller();
    const auto dir = rig.home.path().string();
    // The text "/./real/../alias.bin" reduces to "/alias.bin". Naming the link's target instead
    // would give "data.bin", which the expected source path rules out; the 4 bytes are the
    // target's.
    const auto ids = rig.run(engine->upload({uploadOf(dir + "/./real/../alias.bin")}));
    const auto up = task(engine, ids[0]);
    EXPECT_EQ(up->source.path, link.string());
    EXPECT_EQ(up->totalBytes, 4u);
    EXPECT_EQ(up->direction, RemoteFileTaskDirection::upload);

    const auto down = rig.run(engine->download({{"/r/x.txt/", false, 9, 7, RemoteFileURL{dir}, keepBoth}}));
    const auto entry = task(engine, down[0])->files.at(0);
    EXPECT_EQ(entry.rel, std::vector<std::string>{"x.txt"});
    // The path sent back to the peer keeps its trailing slash, though the name derived from it has
    // none.
    EXPECT_EQ(entry.sourcePath, "/r/x.txt/");
    EXPECT_EQ(entry.size, 9u);
    EXPECT_EQ(entry.modifiedMs, 7);
    EXPECT_EQ(entry.state, FileState::pending());
}

// An upload of nothing publishes exactly one list, whereas a closed engine publishes none and
// returns no ids.
TEST_F(RemoteFileTaskEngineQueueTest, EmptyUploadStillNotifiesAndHostsOrClosedEnginesCreateNothing) {
    auto engine = controller();
    EXPECT_TRUE(rig.run(engine->upload({})).empty());
    EXPECT_EQ(rig.changes.size(), 1u);

    const auto small = file("f");
    // Made by the rig directly, so it is not in `engines`. Tasks belong to the controller's side,
    // and a host answers such a request with an empty list of ids.
    auto host = rig.make(RemoteFileTaskRole::host);
    EXPECT_TRUE(rig.run(host->upload({uploadOf(small)})).empty());
    EXPECT_TRUE(rig.run(host->download({{"/a", false, 1, 0, RemoteFileURL{"/tmp"}, keepBoth}})).empty());
    EXPECT_TRUE(tasks(host).empty());

    rig.run(engine->close());
    // Counted after the close, so that anything the close itself publishes is not mistaken for an
    // effect of the two calls below.
    const auto before = rig.changes.size();
    EXPECT_TRUE(rig.run(engine->upload({uploadOf(small)})).empty());
    EXPECT_TRUE(rig.run(engine->download({{"/a", false, 1, 0, RemoteFileURL{"/tmp"}, keepBoth}})).empty());
    EXPECT_EQ(rig.changes.size(), before);
    EXPECT_TRUE(tasks(engine).empty());
}

// Tries each operation on each state, with a new engine for each of the 35 pairs so that no pair
// sees the leftovers of another. A pair checks the resulting state, that a change publishes one
// list, and that an operation without effect leaves the task equal in all its fields.
TEST_F(RemoteFileTaskEngineQueueTest, TransitionTable) {
    struct Op {
        std::string name;
        std::function<core::asio::awaitable<void>(Engine&, core::Uuid)> run;
        // The state each of everyState() ends in; "gone" when removed.
        std::vector<std::string> after;
    };
    // Read a row by the columns of everyState(). Pause and cancel act on the four unfinished
    // states, resume only on paused, retry only on failed and remove only on the three finished
    // ones. Resume leads from paused to waiting rather than to transferring, because that engine
    // has no link.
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
            // A running state needs the link; the others stay as they are without one.
            if (from.isActive()) rig.run(engine->attach(link->sender()));
            const auto before = bring(engine, from);
            // Taken after `bring`, whose restore and start may publish lists of their own.
            const auto notices = rig.changes.size();
            rig.run(op.run(*engine, before.id));
            const auto now = task(engine, before.id);
            const std::string got = now ? describe(now->state) : "gone";
            EXPECT_EQ(got, op.after[i]);
            // Pausing a paused task lands in the expected state but is no change, so no list may
            // be published for it.
            const bool changed = !now || !(now->state == from);
            // An operation that does not apply changes nothing and reports nothing.
            EXPECT_EQ(rig.changes.size() - notices, changed ? 1u : 0u);
            if (!changed) {
                // Compares the whole task, because a stray change to a counter or an id would not
                // show in the state.
                EXPECT_EQ(*now, before);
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

// The bulk forms are run over one queue that holds all seven states at once, so each also has to
// leave alone the tasks it does not apply to.
TEST_F(RemoteFileTaskEngineQueueTest, BulkFormsOverEveryState) {
    struct Bulk {
        std::string name;
        std::function<core::asio::awaitable<void>(Engine&)> run;
        // The states of the tasks still in the queue, in queue order. clearFinished removes the
        // last three, so its list has four words instead of seven.
        std::vector<std::string> after;
    };
    // startAll does more than resume: the failed task goes back to waiting too, while the
    // cancelled one stays. The paused upload becomes waiting only, since the transferring one
    // holds the slot.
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
        rig.run(engine->attach(link->sender()));
        // In queue order; the transferring upload is started first, so the waiting one finds its slot taken.
        std::vector<RemoteFileTask> saved;
        for (const auto& state : everyState()) {
            if (std::holds_alternative<State::Scanning>(state.value)) {
                auto t = savedTask(State::paused(), RemoteFileTaskDirection::download);
                t.isDirectory = true;
                t.destination = {RemoteFileSide::local, rig.home.path().string()};
                saved.push_back(t);
            } else if (std::holds_alternative<State::Transferring>(state.value)) {
                saved.push_back(plannedUpload(State::paused()));
            } else if (std::holds_alternative<State::Waiting>(state.value)) {
                saved.push_back(savedTask(State::paused()));
            } else {
                saved.push_back(savedTask(state));
            }
        }
        // Restored without being started, so that the loop below decides the order in which the
        // slots are taken.
        rig.restore(engine, saved);
        // Index 2 takes the upload slot and index 1 the download slot, after which index 0 finds
        // no upload slot left. Resuming 0 first would hand it the slot that the transferring task
        // needs.
        for (const std::size_t i : {2, 1, 0}) rig.run(engine->resume(saved[i].id));
        std::vector<std::string> got;
        for (const auto& t : tasks(engine)) got.push_back(describe(t.state));
        // Fatal on purpose: if the starting states are wrong, the comparison after the bulk call
        // says nothing.
        ASSERT_EQ(got, (std::vector<std::string>{"waiting", "scanning", "transferring", "paused", "done",
                                                 "failed busy", "cancelled"}));
        rig.run(bulk.run(*engine));
        got.clear();
        for (const auto& t : tasks(engine)) got.push_back(describe(t.state));
        EXPECT_EQ(got, bulk.after);
    }
}

// Over v1 neither the single nor the bulk pause applies, so the waiting task that a v2 engine
// would move to paused stays put and nothing is published.
TEST_F(RemoteFileTaskEngineQueueTest, AVersionOneLinkCannotPause) {
    rig.legacy->nextTransfer = core::Uuid::random();
    rig.legacy->onItems = [](int) {
        return std::vector<RemoteFileTransferItem>{};
    };
    auto engine = controller(Version::v1);
    const auto waiting = bring(engine, State::waiting());
    const auto paused = bring(engine, State::paused());
    const auto notices = rig.changes.size();
    rig.run(engine->pause(waiting.id));
    rig.run(engine->pauseAll());
    EXPECT_EQ(task(engine, waiting.id)->state, State::waiting());
    EXPECT_EQ(task(engine, paused.id)->state, State::paused());
    EXPECT_EQ(rig.changes.size(), notices);
}

// Follows three uploads: one that never ran, one that has a current file but no running transfer,
// and one that is transferring. A host keeps its partial data on a pause and drops it on a cancel,
// which is why the two calls may differ in what they send.
TEST_F(RemoteFileTaskEngineQueueTest, WhatPauseAndCancelTellThePeer) {
    auto engine = controller();
    rig.run(engine->attach(link->sender()));
    auto sent = [&] {
        // Sends that are still queued would be missed without this, and the checks for "nothing
        // sent" would pass for the wrong reason.
        rig.clock.runUntilIdle();
        // Rebuilt from the link's full history on each call, so a later result still contains the
        // earlier messages. That is why the last check looks at `back()` only.
        std::vector<std::string> out;
        for (const auto& m : link->messages()) {
            if (auto* p = std::get_if<M::Pause>(&m.value)) out.push_back("pause " + p->id.upperText());
            if (auto* c = std::get_if<M::Cancel>(&m.value)) out.push_back("cancel " + c->id.upperText());
        }
        return out;
    };
    // An upload under way takes the slot, so that the others wait.
    const auto running = bring(engine, State::transferring());
    const auto runningFile = running.files.at(0).id;

    // Never run: no current file, nothing to tell.
    const auto fresh = bring(engine, State::waiting());
    rig.run(engine->cancel(fresh.id));
    // Checks silence by pause and cancel messages alone; the put of the running upload is on the
    // link all the while.
    EXPECT_TRUE(sent().empty());

    // A current file whose transfer is not running (saved so): pause keeps quiet, cancel tells.
    auto idle = savedTask(State::paused());
    // A current file id with no matching entry and no transfer stands for a file that was begun
    // before the task was saved.
    idle.currentFileID = core::Uuid::random();
    rig.restore(engine, {idle}, true);
    ASSERT_EQ(task(engine, idle.id)->state, State::waiting());
    rig.run(engine->pause(idle.id));
    EXPECT_TRUE(sent().empty());
    rig.run(engine->cancel(idle.id));
    EXPECT_EQ(sent(), std::vector<std::string>{"cancel " + idle.currentFileID->upperText()});

    // A running transfer: pause tells the peer and ends the attempt, which no longer owns the file.
    rig.run(engine->pause(running.id));
    EXPECT_EQ(sent().back(), "pause " + runningFile.upperText());
    EXPECT_EQ(task(engine, running.id)->state, State::paused());
    // The pause has ended the attempt, so the late accept finds no owner among the tasks and is
    // passed on to the legacy engine, which has received nothing else.
    rig.deliver(engine, M{M::Accept{runningFile, 0}});
    EXPECT_EQ(rig.legacy->received().size(), 1u);  // an answer for nobody's transfer
}

// Over v1 the transfer itself belongs to the legacy engine, and the task only remembers its id. A
// cancel must therefore reach that engine by that id and put no message of its own on the link.
TEST_F(RemoteFileTaskEngineQueueTest, CancelOfALegacyTaskGoesToTheLegacyEngineOnly) {
    const core::Uuid transfer = core::Uuid::random();
    rig.legacy->nextTransfer = transfer;
    // Reports the transfer as under way with 4 of 10 bytes. The id is captured by value, so the
    // callback does not depend on the local variable.
    rig.legacy->onItems = [transfer](int) {
        return std::vector<RemoteFileTransferItem>{RemoteFileTransferItem{
            transfer, RemoteFileTransferDirection::outgoing, "item", 10, 4, RemoteFileTransferState::transferring()}};
    };
    auto engine = controller(Version::v1);
    rig.run(engine->attach(link->sender()));
    auto t = savedTask(State::paused());
    // The source has to exist for the task to start, as `savedTask` names a path that this test
    // does not create.
    t.source.path = file("src/a.txt").string();
    rig.restore(engine, {t}, true);
    const auto running = task(engine, t.id);
    ASSERT_EQ(running->state, State::transferring());
    ASSERT_EQ(running->legacyTransferID, transfer);
    rig.run(engine->cancel(t.id));
    rig.clock.runUntilIdle();
    const auto events = rig.legacy->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "cancel " + transfer.upperText()), events.end());
    EXPECT_TRUE(link->messages().empty());
    EXPECT_EQ(task(engine, t.id)->state, State::cancelled());
}

// A retry starts failed entries over but keeps finished ones as they are, so only the lost part is
// transferred again.
TEST_F(RemoteFileTaskEngineQueueTest, RetryResetsFailedFilesAndRemovesTheirPartials) {
    auto engine = controller();
    auto t = savedTask(State::failed(Failure::hashMismatch()), RemoteFileTaskDirection::download);
    // The finished entry has all 4 of its bytes and the failed one 3 of 6. The task therefore goes
    // from 7 of 10 bytes before the retry to 4 of 10 after it.
    RemoteFileTaskFile done{core::Uuid::random(), {"item", "a"}, false, "/r/a", 4, 0, 4, FileState::done()};
    RemoteFileTaskFile bad{core::Uuid::random(), {"item", "b"}, false, "/r/b", 6, 0, 3, FileState::failed(Failure::hashMismatch())};
    t.files = {done, bad};
    Engine::recount(t);
    rig.restore(engine, {t});
    // The partial of the failed file and its sidecar, as a receipt leaves them.
    const auto part = rig.home.path() / Engine::partialFileName(bad.id);
    std::ofstream(part) << "abc";
    const auto sidecar = engine->partials() / (bad.id.upperText() + ".json");
    std::filesystem::create_directories(sidecar.parent_path());
    Engine::writePartialMeta(sidecar, {part.string(), 6, 0, 0}, core::FileSystem::system());

    rig.run(engine->retry(t.id));
    const auto retried = task(engine, t.id);
    EXPECT_EQ(retried->state, State::waiting());
    EXPECT_EQ(retried->files[0], done);
    EXPECT_EQ(retried->files[1].state, FileState::pending());
    EXPECT_EQ(retried->files[1].transferred, 0u);
    EXPECT_EQ(retried->failedFileCount, 0);
    EXPECT_EQ(retried->transferredBytes, 4u);
    EXPECT_EQ(retried->totalBytes, 10u);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(sidecar));

    // A task that failed before it was planned has its failure count cleared.
    auto unplanned = savedTask(State::failed(Failure::notFound()));
    // With no entries there is nothing to recount, so the old 1 would survive if retry relied on a
    // recount alone.
    unplanned.failedFileCount = 1;
    rig.restore(engine, {unplanned});
    rig.run(engine->retry(unplanned.id));
    EXPECT_EQ(task(engine, unplanned.id)->failedFileCount, 0);
}

// A snapshot turns a running task into a paused one and drops its speed and time left, and a
// restore applies the same rule to what it reads. Tasks the engine already holds win over their
// saved copies.
TEST_F(RemoteFileTaskEngineQueueTest, SnapshotAndRestore) {
    auto engine = controller();
    rig.run(engine->attach(link->sender()));
    const auto transferring = bring(engine, State::transferring());
    const auto done = bring(engine, State::done());
    const auto saved = rig.run(engine->snapshot());
    ASSERT_EQ(saved.tasks.size(), 2u);
    EXPECT_EQ(saved.version, 1);
    EXPECT_EQ(saved.tasks[0].state, State::paused());
    EXPECT_EQ(saved.tasks[0].bytesPerSecond, 0);
    EXPECT_FALSE(saved.tasks[0].etaSeconds);
    // The planned entries are kept, so the task can go on later without being planned again.
    EXPECT_EQ(saved.tasks[0].files, transferring.files);
    EXPECT_EQ(saved.tasks[1].state, State::done());
    // Taking it changes nothing.
    EXPECT_EQ(task(engine, transferring.id)->state, State::transferring());

    // Into an engine that already holds one of them, changed since.
    auto other = controller();
    // The changed name tells the engine's own copy from the saved one, as both have the same id.
    auto present = done;
    present.name = "kept";
    rig.restore(other, {present});
    // Goes through the encoded form, so the test also covers what encoding and decoding preserve.
    auto stored = RemoteFileTaskSnapshot::decode(saved.encoded());
    // These three values make sense only while a transfer runs. The restore has to clear them even
    // when a snapshot contains them.
    stored.tasks[0].legacyTransferID = core::Uuid::random();
    stored.tasks[0].state = State::scanning();
    stored.tasks[0].bytesPerSecond = 9;
    const auto notices = rig.changes.size();
    rig.run(other->restore(stored));
    EXPECT_EQ(rig.changes.size() - notices, 1u);
    const auto restored = tasks(other);
    ASSERT_EQ(restored.size(), 2u);
    // The task already held stays first and unchanged, and the unknown one is added behind it,
    // although the snapshot lists them the other way round.
    EXPECT_EQ(restored[0], present);
    EXPECT_EQ(restored[1].id, transferring.id);
    EXPECT_EQ(restored[1].state, State::paused());
    EXPECT_EQ(restored[1].bytesPerSecond, 0);
    EXPECT_FALSE(restored[1].legacyTransferID);
    // The single message is the put that the first engine sent while it was brought to
    // transferring.
    EXPECT_TRUE(link->messages().size() == 1);  // restoring starts nothing
}

// Folders and files count differently: the failed folder raises the failure count but not
// `fileCount`, which covers files only.
TEST_F(RemoteFileTaskEngineQueueTest, RecountAndCompletedFileCount) {
    auto t = savedTask(State::done());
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

    // This entry claims 9 of 5 bytes and adds 5, and the skipped one adds the 2 it has. Together
    // with the 10 of the finished file that makes 17.
    t.files.push_back({core::Uuid::random(), {"item", "b"}, false, "/s/b", 5, 0, 9, FileState::pending()});
    t.files.push_back({core::Uuid::random(), {"item", "c"}, false, "/s/c", 5, 0, 2, FileState::skipped()});
    Engine::recount(t);
    EXPECT_EQ(t.fileCount, 3);
    EXPECT_EQ(t.transferredBytes, 10u + 5u + 2u);  // counts capped at the size
    EXPECT_EQ(t.skippedFileCount, 1);

    auto engine = controller();
    auto paused = savedTask(State::paused());
    paused.doneFileCount = 7;
    rig.restore(engine, {t, paused});
    // The finished task contributes its one done file; the 7 of the paused task are left out.
    EXPECT_EQ(rig.run(engine->completedFileCount()), 1);
}

// The runner moves a task's counters by each file's own share; every published list shows the counters
// a whole recount of its files gives.
TEST_F(RemoteFileTaskEngineQueueTest, EveryStepOfTheRunnerCountsAsAWholeRecount) {
    auto engine = controller();
    rig.run(engine->attach(link->sender()));
    const auto folder = rig.home.path() / "tree";
    std::filesystem::create_directories(folder / "empty");
    // Four files of 5 bytes beside an empty folder give five entries to send, one for each answer
    // below.
    for (const auto* name : {"a", "b", "c", "d"}) file("tree/" + std::string(name), 5);
    rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>&) {
        return std::vector<std::string>{};
    };
    // The host: its names are free, then each put is answered in turn.
    const auto ids = rig.run(engine->upload({uploadOf(folder)}));
    rig.clock.runUntilIdle();
    // Tells the engine that none of the names it asked about is taken, which lets it move on to
    // its puts.
    auto answerExists = [&] {
        for (const auto& m : link->messages())
            if (const auto* e = std::get_if<M::Exists>(&m.value)) rig.deliver(engine, M{M::ExistsResult{e->requestId, {}}});
    };
    answerExists();
    std::size_t answered = 0;
    // Picks the put with index `answered` from the history: with two answered, the third put sent
    // is returned. It gives nothing if the engine has not sent that many, and the loop then stops
    // with a failure.
    auto nextPut = [&]() -> std::optional<RemoteFilePut> {
        std::size_t seen = 0;
        for (const auto& m : link->messages())
            if (const auto* p = std::get_if<M::Put>(&m.value); p && seen++ == answered) return p->put;
        return std::nullopt;
    };
    // One outcome per entry: done, refused, skipped, done after a resume, and failed. Between them
    // they move the done, failed and skipped counts as well as the bytes.
    std::vector<std::function<void(const RemoteFilePut&)>> answers{
        [&](const RemoteFilePut& p) { rig.deliver(engine, M{M::Done{p.id, p.rel.back()}}); },
        [&](const RemoteFilePut& p) { rig.deliver(engine, M{M::Reject{p.id, Failure::forbidden()}}); },
        [&](const RemoteFilePut& p) { rig.deliver(engine, M{M::Skipped{p.id}}); },
        [&](const RemoteFilePut& p) {
            // Accepting at 2 says the host already holds 2 of the bytes, so the counter starts
            // there before the entry is finished.
            rig.deliver(engine, M{M::Accept{p.id, 2}});
            rig.deliver(engine, M{M::Done{p.id, p.rel.back()}});
        },
        [&](const RemoteFilePut& p) { rig.deliver(engine, M{M::Failed{p.id, Failure::exists()}}); },
    };
    for (const auto& answer : answers) {
        const auto put = nextPut();
        ASSERT_TRUE(put);
        ++answered;
        answer(*put);
    }
    const auto ended = task(engine, ids.at(0));
    // The second and the fifth answer both fail an entry, and the task reports the reason of the
    // earlier one.
    EXPECT_EQ(ended->state, State::failed(Failure::forbidden()));
    EXPECT_EQ(ended->files.size(), 5u);
    std::size_t checked = 0;
    for (const auto& published : rig.changes) {
        for (const auto& t : published) {
            // Before planning there are no entries, and the counters then come from the creation
            // of the task, which a recount could not reproduce.
            if (t.files.empty()) continue;
            // Recounts a copy, so the published values stay as they were for the comparison.
            auto whole = t;
            Engine::recount(whole);
            EXPECT_EQ(t.fileCount, whole.fileCount);
            EXPECT_EQ(t.doneFileCount, whole.doneFileCount);
            EXPECT_EQ(t.failedFileCount, whole.failedFileCount);
            EXPECT_EQ(t.skippedFileCount, whole.skippedFileCount);
            EXPECT_EQ(t.totalBytes, whole.totalBytes);
            EXPECT_EQ(t.transferredBytes, whole.transferredBytes);
            ++checked;
        }
    }
    // Guards against passing with nothing compared, which would happen if no published list held a
    // planned task.
    EXPECT_GE(checked, 5u);
}

// Losing the link and closing the engine are different: a detach sends running tasks back to
// waiting, ready for the next link, and a close pauses everything unfinished. Paused and finished
// tasks are untouched by both.
TEST_F(RemoteFileTaskEngineQueueTest, TheEndOfALinkSetsTasksBack) {
    auto engine = controller();
    rig.run(engine->attach(link->sender()));
    // The transferring upload takes the slot first, so that the waiting one stays.
    const auto transferring = bring(engine, State::transferring());
    std::vector<core::Uuid> order;
    for (const auto& state : everyState()) {
        if (std::holds_alternative<State::Transferring>(state.value)) {
            // Reuses the task made above, since a second transferring upload would find the slot
            // taken.
            order.push_back(transferring.id);
        } else {
            order.push_back(bring(engine, state).id);
        }
    }
    auto states = [&] {
        std::vector<std::string> out;
        for (const auto& id : order) out.push_back(describe(task(engine, id)->state));
        return out;
    };
    ASSERT_EQ(states(), (std::vector<std::string>{"waiting", "scanning", "transferring", "paused", "done",
                                                  "failed busy", "cancelled"}));
    rig.run(engine->detach());
    EXPECT_EQ(states(), (std::vector<std::string>{"waiting", "waiting", "waiting", "paused", "done", "failed busy",
                                                  "cancelled"}));
    // The tasks can still be read after the close, and the ones that the detach left waiting are
    // now paused.
    rig.run(engine->close());
    EXPECT_EQ(states(), (std::vector<std::string>{"paused", "paused", "paused", "paused", "done", "failed busy",
                                                  "cancelled"}));
}

}  // namespace
}  // namespace lumorra::protocol
