#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;

using Engine = RemoteFileTaskEngine;
using Version = RemoteFileTransferProtocolVersion;
using State = RemoteFileTaskState;
using Failure = RemoteFileTransferFailure;
using Conflict = RemoteFileConflictStrategy;

std::optional<Failure> failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const RemoteFileTransferFailureError& error) {
        return error.failure();
    }
    return std::nullopt;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(RemoteFileTaskEngineLegacyLocation, MapsVersionOnePaths) {
    struct Row {
        std::string path;
        std::optional<Engine::LegacyLocation> expected;  // none: "not_found"
    };
    const std::vector<Row> rows{
        {"/downloads/a/b.txt", Engine::LegacyLocation{RemoteFileRoot::downloads(), {"a", "b.txt"}}},
        {"downloads//a/", Engine::LegacyLocation{RemoteFileRoot::downloads(), {"a"}}},
        {"/downloads", Engine::LegacyLocation{RemoteFileRoot::downloads(), {}}},
        {"/documents/x", Engine::LegacyLocation{RemoteFileRoot::documents(), {"x"}}},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/Downloads/a", std::nullopt},
        {"/pictures/a", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        if (row.expected) {
            EXPECT_EQ(Engine::legacyLocation(row.path), *row.expected);
        } else {
            EXPECT_EQ(failureOf([&] { Engine::legacyLocation(row.path); }), Failure::notFound());
        }
    }
    EXPECT_EQ(Engine::legacyRootPath(RemoteFileRoot::desktop()), "/desktop");
}

class RemoteFileTaskEngineLegacyTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;

    std::shared_ptr<Engine> controller(bool withLegacy = true) {
        return rig.make(RemoteFileTaskRole::controller, Version::v1, withLegacy);
    }
    std::vector<std::string> legacyCalls() {
        std::vector<std::string> out;
        for (const auto& event : rig.legacy->events())
            if (event.rfind("list", 0) == 0 || event.rfind("cancel", 0) == 0 || event.rfind("dismiss", 0) == 0)
                out.push_back(event);
        return out;
    }
};

TEST_F(RemoteFileTaskEngineLegacyTest, TheTopLevelIsTheThreeRootsWithoutAskingThePeer) {
    auto engine = controller();
    const RemoteFilePage page = rig.run(engine->list("", 7));
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& entry : page.entries) {
        EXPECT_TRUE(entry.isDirectory);
        got.emplace_back(entry.name, entry.kind ? entry.kind->rawValue : "", entry.target.value_or(""));
    }
    const std::vector<std::tuple<std::string, std::string, std::string>> expected{
        {"Downloads", "downloads", "/downloads"},
        {"Desktop", "desktop", "/desktop"},
        {"Documents", "documents", "/documents"},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(page.path, "");
    EXPECT_EQ(page.offset, 0);
    EXPECT_EQ(page.total, 3);
    EXPECT_EQ(rig.run(engine->parentPath("/downloads")), "");
    EXPECT_EQ(rig.run(engine->parentPath("/downloads/a")), "/downloads");

    for (const std::string path : {"/", "/pictures", "/Desktop/x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failureOf([&] { rig.run(engine->list(path, 0)); }), Failure::notFound());
    }
    EXPECT_TRUE(legacyCalls().empty());
}

TEST_F(RemoteFileTaskEngineLegacyTest, AFolderIsTheOnePageTheLegacyEngineGave) {
    const std::vector<RemoteFileEntry> entries{{"a.txt", false, 4, 10}, {"sub", true, 0, 20}};
    rig.legacy->onList = [&](const RemoteFileRoot& root, const std::vector<std::string>& path) {
        return RemoteFileListing{root, path, entries, false};
    };
    auto engine = controller();
    const RemoteFilePage page = rig.run(engine->list("desktop//work/", 40));
    EXPECT_EQ(page.path, "desktop//work/");
    EXPECT_EQ(page.entries, entries);
    EXPECT_EQ(page.offset, 0);
    EXPECT_EQ(page.total, 2);
    EXPECT_EQ(rig.run(engine->listAll("/desktop/work")), entries);
    EXPECT_EQ(legacyCalls(), (std::vector<std::string>{"list desktop/work", "list desktop/work"}));

    // The legacy engine's own error comes through unchanged.
    rig.legacy->onList = nullptr;
    EXPECT_EQ(failureOf([&] { rig.run(engine->list("/documents", 0)); }), Failure::ioError());
}

TEST_F(RemoteFileTaskEngineLegacyTest, ListingWithoutALegacyEngineIsUnsupported) {
    auto engine = controller(false);
    EXPECT_EQ(failureOf([&] { rig.run(engine->list("", 0)); }), Failure::unsupported());
}

TEST_F(RemoteFileTaskEngineLegacyTest, LinkLossFailsEveryUnfinishedTaskAndEndsItsTransfers) {
    rig.configuration.maximumRunningTasksPerDirection = 1;
    const core::Uuid up = core::Uuid::random();
    const core::Uuid down = core::Uuid::random();
    rig.legacy->transfers = {up, down};
    rig.legacy->onItems = [&](int) {
        const auto running = RemoteFileTransferState::transferring();
        return std::vector<RemoteFileTransferItem>{
            RemoteFileTransferItem{up, RemoteFileTransferDirection::outgoing, "a.txt", 10, 4, running},
            RemoteFileTransferItem{down, RemoteFileTransferDirection::incoming, "b.txt", 10, 4, running}};
    };
    auto engine = controller();
    rig.run(engine->attach(testing::ScriptedSender::create()->sender()));
    auto saved = [](RemoteFileTaskDirection direction, std::string source, State state) {
        RemoteFileTask task;
        task.id = core::Uuid::random();
        task.direction = direction;
        task.state = std::move(state);
        task.source = {direction == RemoteFileTaskDirection::upload ? RemoteFileSide::local : RemoteFileSide::remote,
                       std::move(source)};
        return task;
    };
    using D = RemoteFileTaskDirection;
    // Running uploads and downloads, one waiting behind the upload, a paused one and finished ones.
    const std::vector<RemoteFileTask> tasks{
        saved(D::upload, "/src/a.txt", State::paused()),          saved(D::download, "/documents/b.txt", State::paused()),
        saved(D::upload, "/src/c.txt", State::paused()),          saved(D::upload, "/src/d.txt", State::paused()),
        saved(D::upload, "/src/e.txt", State::done()),            saved(D::upload, "/src/f.txt", State::failed(Failure::busy())),
        saved(D::upload, "/src/g.txt", State::cancelled()),
    };
    rig.restore(engine, tasks);
    for (std::size_t i = 0; i < 3; ++i) rig.run(engine->resume(tasks[i].id));
    auto states = [&] {
        std::vector<State> out;
        for (const auto& t : rig.run(engine->tasks())) out.push_back(t.state);
        return out;
    };
    ASSERT_EQ(states(), (std::vector<State>{State::transferring(), State::transferring(), State::waiting(),
                                            State::paused(), State::done(), State::failed(Failure::busy()),
                                            State::cancelled()}));

    rig.run(engine->detach());
    rig.clock.runUntilIdle();
    const auto after = rig.run(engine->tasks());
    ASSERT_EQ(after.size(), tasks.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        if (tasks[i].state.isTerminal()) {
            EXPECT_EQ(after[i].state, tasks[i].state);
            EXPECT_EQ(after[i].failedFileCount, 0);
            continue;
        }
        EXPECT_EQ(after[i].state, State::failed(Failure::connectionLost()));
        EXPECT_EQ(after[i].failedFileCount, 1);
        EXPECT_EQ(after[i].bytesPerSecond, 0);
        EXPECT_FALSE(after[i].etaSeconds);
    }
    EXPECT_EQ(legacyCalls(), (std::vector<std::string>{"cancel " + up.upperText(), "dismiss " + up.upperText(),
                                                       "cancel " + down.upperText(), "dismiss " + down.upperText()}));
    // The runners wake to tasks already ended and leave them so.
    rig.clock.advance(rig.configuration.progressInterval);
    EXPECT_EQ(rig.run(engine->tasks()), after);
}

// Bridged tasks against a scripted version-1 engine.
class RemoteFileTaskEngineBridgeTest : public RemoteFileTaskEngineLegacyTest {
protected:
    using Item = RemoteFileTransferItem;
    using T = RemoteFileTransferState;

    core::Uuid transfer = core::Uuid::random();

    RemoteFileTask waitingTask(RemoteFileTaskDirection direction, std::string source, std::string destination = "") {
        RemoteFileTask task;
        task.id = core::Uuid::random();
        task.direction = direction;
        task.name = fs::path(source).filename().string();
        task.state = State::paused();
        task.source = {direction == RemoteFileTaskDirection::upload ? RemoteFileSide::local : RemoteFileSide::remote,
                       std::move(source)};
        task.destination = {RemoteFileSide::local, std::move(destination)};
        task.totalBytes = 10;
        return task;
    }
    Item item(RemoteFileTransferState state, std::uint64_t transferred, std::uint64_t size = 10) {
        return Item{transfer, RemoteFileTransferDirection::incoming, "item", size, transferred, std::move(state)};
    }
    RemoteFileTask taskOf(const std::shared_ptr<Engine>& engine, const core::Uuid& id) {
        for (const auto& t : rig.run(engine->tasks()))
            if (t.id == id) return t;
        throw std::logic_error("no such task");
    }
    // A version-1 controller attached to a link the test does not read.
    std::shared_ptr<Engine> attached() {
        auto engine = controller();
        rig.run(engine->attach(testing::ScriptedSender::create()->sender()));
        return engine;
    }
    // Restores the task and resumes it: its runner takes it up at once.
    void start(const std::shared_ptr<Engine>& engine, const RemoteFileTask& task) {
        rig.restore(engine, {task}, true);
    }
    // Runs the task to its end, one round per progress interval.
    void runToEnd(const std::shared_ptr<Engine>& engine, const core::Uuid& id) {
        for (int round = 0; round < 50 && !taskOf(engine, id).state.isTerminal(); ++round) {
            rig.clock.advance(rig.configuration.progressInterval);
            rig.clock.runUntilIdle();
        }
        ASSERT_TRUE(taskOf(engine, id).state.isTerminal());
    }
};

TEST_F(RemoteFileTaskEngineBridgeTest, ADownloadThatNamesNoFileFailsWithoutATransfer) {
    rig.legacy->nextTransfer = transfer;
    auto engine = attached();
    for (const std::string source : {"/downloads", "/pictures/a.txt", ""}) {
        SCOPED_TRACE(source);
        const auto task = waitingTask(RemoteFileTaskDirection::download, source, rig.home.path().string());
        start(engine, task);
        EXPECT_EQ(taskOf(engine, task.id).state, State::failed(Failure::notFound()));
    }
    EXPECT_TRUE(legacyCalls().empty());
    for (const auto& event : rig.legacy->events()) EXPECT_NE(event.rfind("fetch", 0), 0u) << event;
}

TEST_F(RemoteFileTaskEngineBridgeTest, OnlyAWaitingTaskIsTaken) {
    rig.legacy->nextTransfer = transfer;
    auto engine = attached();
    const auto before = rig.legacy->events();
    for (const State& state : {State::paused(), State::done(), State::failed(Failure::busy())}) {
        auto task = waitingTask(RemoteFileTaskDirection::upload, "/src/a.txt");
        task.state = state;
        rig.restore(engine, {task});
        EXPECT_EQ(taskOf(engine, task.id), task);
    }
    EXPECT_EQ(rig.legacy->events(), before);
}

TEST_F(RemoteFileTaskEngineBridgeTest, MirrorsTheTransferRoundByRound) {
    struct Round {
        RemoteFileTransferState state;
        std::uint64_t transferred;
        State shown;
    };
    const std::vector<Round> rounds{
        {T::queued(), 0, State::waiting()},
        {T::waitingForConnection(), 0, State::waiting()},
        {T::preparing(), 0, State::scanning()},
        {T::preparing(), 1, State::transferring()},
        {T::transferring(), 5, State::transferring()},
        {T::verifying(), 10, State::transferring()},
    };
    rig.legacy->nextTransfer = transfer;
    rig.legacy->onItems = [&](int call) {
        return std::vector<Item>{call <= static_cast<int>(rounds.size())
                                     ? item(rounds[call - 1].state, rounds[call - 1].transferred, 12)
                                     : item(T::failed(Failure::hashMismatch()), 10, 12)};
    };
    auto engine = attached();
    const auto task = waitingTask(RemoteFileTaskDirection::download, "/documents/x/a.txt", rig.home.path().string());
    const auto before = rig.legacy->events().size();
    start(engine, task);
    for (const auto& round : rounds) {
        const auto shown = taskOf(engine, task.id);
        EXPECT_EQ(shown.state, round.shown);
        EXPECT_EQ(shown.transferredBytes, round.transferred);
        EXPECT_EQ(shown.totalBytes, 12u);
        EXPECT_EQ(shown.legacyTransferID, transfer);
        rig.clock.advance(rig.configuration.progressInterval);
        rig.clock.runUntilIdle();
    }
    const auto ended = taskOf(engine, task.id);
    EXPECT_EQ(ended.state, State::failed(Failure::hashMismatch()));
    EXPECT_EQ(ended.failedFileCount, 1);
    EXPECT_EQ(rig.legacy->events().at(before), "fetch documents/x/a.txt 10");
    EXPECT_EQ(rig.legacy->events().back(), "dismiss " + transfer.upperText());
}

TEST_F(RemoteFileTaskEngineBridgeTest, AnUploadTakesTheNameThePeerSavedItUnder) {
    rig.legacy->nextTransfer = transfer;
    rig.legacy->onItems = [&](int) {
        Item done = item(T::done(), 4, 10);
        done.savedName = "a (2).txt";
        return std::vector<Item>{done};
    };
    auto engine = attached();
    const auto task = waitingTask(RemoteFileTaskDirection::upload, "/src/a.txt");
    start(engine, task);
    runToEnd(engine, task.id);
    const auto ended = taskOf(engine, task.id);
    EXPECT_EQ(ended.state, State::done());
    EXPECT_EQ(ended.name, "a (2).txt");
    EXPECT_EQ(ended.doneFileCount, 1);
    EXPECT_EQ(ended.transferredBytes, 10u);
    EXPECT_EQ(rig.legacy->events(),
              (std::vector<std::string>{"attach", "send a.txt", "items", "dismiss " + transfer.upperText()}));
}

TEST_F(RemoteFileTaskEngineBridgeTest, AFetchedFileIsPlacedUnderTheTasksConflictStrategy) {
    struct Row {
        Conflict conflict;
        std::optional<std::string> name;  // none: dropped
    };
    for (const Row& row : {Row{Conflict::keepBoth, "report (2).pdf"}, Row{Conflict::skip, std::nullopt}}) {
        SCOPED_TRACE(toWireText(row.conflict));
        transfer = core::Uuid::random();
        const fs::path destination = rig.home.path() / "Downloads";
        fs::remove_all(destination);
        write(destination / "report.pdf", "old");
        const fs::path fetched = rig.home.path() / "incoming" / "report.pdf";
        write(fetched, "new");
        rig.legacy->nextTransfer = transfer;
        rig.legacy->onItems = [&, fetched](int) {
            Item done = item(T::done(), 3, 3);
            done.localURL = fetched;
            return std::vector<Item>{done};
        };
        auto engine = attached();
        auto task = waitingTask(RemoteFileTaskDirection::download, "/downloads/report.pdf", destination.string());
        task.conflict = row.conflict;
        start(engine, task);
        runToEnd(engine, task.id);
        const auto ended = taskOf(engine, task.id);
        EXPECT_EQ(ended.state, State::done());
        EXPECT_FALSE(fs::exists(fetched));
        if (row.name) {
            EXPECT_EQ(ended.name, *row.name);
            EXPECT_EQ(ended.savedLocalURL, RemoteFileURL{(destination / *row.name).string()});
            EXPECT_EQ(ended.doneFileCount, 1);
        } else {
            EXPECT_EQ(ended.name, "report.pdf");
            EXPECT_FALSE(ended.savedLocalURL);
            EXPECT_EQ(ended.doneFileCount, 0);
            EXPECT_EQ(ended.skippedFileCount, 1);
        }
        EXPECT_EQ(contents(destination / "report.pdf"), "old");
        rig.run(engine->close());
    }
}

TEST_F(RemoteFileTaskEngineBridgeTest, AVanishedTransferIsAConnectionLoss) {
    rig.legacy->nextTransfer = transfer;
    auto engine = attached();
    const auto task = waitingTask(RemoteFileTaskDirection::upload, "/src/a.txt");
    start(engine, task);
    const auto ended = taskOf(engine, task.id);
    EXPECT_EQ(ended.state, State::failed(Failure::connectionLost()));
    EXPECT_EQ(ended.failedFileCount, 1);
    EXPECT_EQ(rig.legacy->events(), (std::vector<std::string>{"attach", "send a.txt", "items"}));
}

TEST_F(RemoteFileTaskEngineBridgeTest, ACancelDuringTheStartEndsTheNewTransfer) {
    rig.legacy->nextTransfer = transfer;
    auto engine = attached();
    const auto task = waitingTask(RemoteFileTaskDirection::upload, "/src/a.txt");
    rig.legacy->onStart = [&] {
        core::asio::co_spawn(engine->strand(), engine->cancel(task.id), core::asio::detached);
    };
    start(engine, task);
    rig.clock.runUntilIdle();
    EXPECT_EQ(taskOf(engine, task.id).state, State::cancelled());
    EXPECT_EQ(rig.legacy->events(), (std::vector<std::string>{"attach", "send a.txt", "cancel " + transfer.upperText(),
                                                              "dismiss " + transfer.upperText()}));
}

// Placement of a fetched file on real folders.
class RemoteFileTaskEnginePlaceTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path incoming = home.path() / "tmp" / "fetched";
    fs::path destination = home.path() / "Downloads";

    Engine::PlaceContext context(core::FileSystem* files = nullptr) {
        return Engine::PlaceContext{platform::PlatformPaths(home.path(), home.sharedRoot(), home.temporaryRoot()),
                                    home.path() / "Lumorra.app", files, nullptr};
    }
    fs::path fetched(const std::string& name, const std::string& text = "new") {
        write(incoming / name, text);
        return incoming / name;
    }
};

TEST_F(RemoteFileTaskEnginePlaceTest, ConflictStrategies) {
    struct Row {
        std::string name;
        Conflict conflict;
        bool taken;
        std::optional<std::string> placedAs;  // none: dropped
        std::string takenAfter;              // what the taken name then holds
    };
    const std::vector<Row> rows{
        {"free", Conflict::skip, false, "report.pdf", ""},
        {"skip onto a taken name", Conflict::skip, true, std::nullopt, "old"},
        {"keep both", Conflict::keepBoth, true, "report (2).pdf", "old"},
        {"overwrite", Conflict::overwrite, true, "report.pdf", "new"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(destination);
        if (row.taken) write(destination / "report.pdf", "old");
        const fs::path file = fetched("report.pdf");

        const auto result = Engine::place(file, destination, row.conflict, context());
        const auto* where = std::get_if<std::optional<fs::path>>(&result);
        ASSERT_TRUE(where);
        EXPECT_FALSE(fs::exists(file));
        if (!row.placedAs) {
            EXPECT_FALSE(*where);
        } else {
            ASSERT_TRUE(*where);
            EXPECT_EQ(**where, destination / *row.placedAs);
            EXPECT_EQ(contents(**where), "new");
        }
        if (row.taken) {
            EXPECT_EQ(contents(destination / "report.pdf"), row.takenAfter);
        }
    }
}

TEST_F(RemoteFileTaskEnginePlaceTest, AFileAlreadyInTheDestinationStays) {
    write(destination / "a.txt", "here");
    const auto result = Engine::place(destination / "a.txt", home.path() / "." / "Downloads" / "", Conflict::keepBoth,
                                      context());
    ASSERT_TRUE(std::holds_alternative<std::optional<fs::path>>(result));
    EXPECT_EQ(std::get<std::optional<fs::path>>(result), destination / "a.txt");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(destination), {}).size(), 1u);
}

TEST_F(RemoteFileTaskEnginePlaceTest, AForbiddenDestinationIsRefused) {
    for (const fs::path& folder : {home.path() / "Library" / "Keychains", home.path() / "Lumorra.app" / "Contents"}) {
        SCOPED_TRACE(folder.string());
        const fs::path file = fetched("a.txt");
        EXPECT_EQ(Engine::place(file, folder, Conflict::overwrite, context()), Engine::PlaceResult(Failure::forbidden()));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_FALSE(fs::exists(folder / "a.txt"));
    }
}

// Creates the target of the first rename just before it, as another program could after the check.
class RacingFileSystem final : public core::FileSystem {
public:
    explicit RacingFileSystem(core::FileSystem& inner) : inner_(inner) {}
    int open(const fs::path& path, int flags, mode_t mode) override { return inner_.open(path, flags, mode); }
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override { return inner_.read(fd, buffer); }
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override { return inner_.write(fd, bytes); }
    int fsync(int fd) override { return inner_.fsync(fd); }
    int close(int fd) override { return inner_.close(fd); }
    int fstat(int fd, struct ::stat& status) override { return inner_.fstat(fd, status); }
    int fchmod(int fd, mode_t mode) override { return inner_.fchmod(fd, mode); }
    int rename(const fs::path& from, const fs::path& to, core::RenameMode mode) override {
        if (!raced_) {
            raced_ = true;
            lumorra::protocol::write(to, "theirs");
        }
        return inner_.rename(from, to, mode);
    }
    int unlink(const fs::path& path) override { return inner_.unlink(path); }
    int mkdir(const fs::path& path, mode_t mode) override { return inner_.mkdir(path, mode); }
    int flock(int fd, int operation) override { return inner_.flock(fd, operation); }
    int ftruncate(int fd, off_t length) override { return inner_.ftruncate(fd, length); }
    int listDirectory(const fs::path& path, std::vector<std::string>& names) override {
        return inner_.listDirectory(path, names);
    }
    int lstat(const fs::path& path, struct ::stat& status) override { return inner_.lstat(path, status); }

private:
    core::FileSystem& inner_;
    bool raced_ = false;
};

TEST_F(RemoteFileTaskEnginePlaceTest, MovesNeverReplaceANameTakenAfterTheCheck) {
    struct Row {
        std::string name;
        bool acrossVolumes;  // the first rename reports EXDEV, as between two file systems
        bool racing;
    };
    const std::vector<Row> rows{
        {"same volume, racing", false, true},
        {"across volumes", true, false},
        {"across volumes, racing", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(destination);
        fs::create_directories(destination);
        const fs::path file = fetched("a.txt");
        lumorra::testing::FaultInjectingFileSystem faults;
        if (row.acrossVolumes) faults.inject({core::FileOperation::rename, 1, lumorra::testing::Fault::fail}, EXDEV);
        RacingFileSystem racing(faults);
        core::FileSystem* files = row.racing ? static_cast<core::FileSystem*>(&racing) : &faults;

        const auto result = Engine::place(file, destination, Conflict::keepBoth, context(files));
        if (row.racing) {
            EXPECT_TRUE(std::holds_alternative<Failure>(result));
            EXPECT_EQ(contents(destination / "a.txt"), "theirs");
            EXPECT_EQ(contents(file), "new");  // a failed placement leaves the fetched file
        } else {
            EXPECT_EQ(result, Engine::PlaceResult(std::optional<fs::path>(destination / "a.txt")));
            EXPECT_EQ(contents(destination / "a.txt"), "new");
            EXPECT_FALSE(fs::exists(file));
        }
        // No temporary copy is left beside the target.
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(destination), {}).size(), 1u);
    }
}

}  // namespace
}  // namespace lumorra::protocol
