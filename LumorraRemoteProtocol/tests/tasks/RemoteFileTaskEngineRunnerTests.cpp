#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using Engine = RemoteFileTaskEngine;
using State = RemoteFileTaskState;
using FileState = RemoteFileTaskFileState;
using Failure = RemoteFileTransferFailure;
using M = RemoteFileMessage;
using testing::Frame;
using testing::ScriptedSender;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string emptyDigest() { return core::hexEncode(core::Sha256().finish()); }

class RemoteFileTaskEngineRunnerTest : public ::testing::Test {
protected:
    RemoteFileTaskEngineRunnerTest() { rig.keepChanges = true; }
    ~RemoteFileTaskEngineRunnerTest() override {
        for (auto& engine : engines) rig.run(engine->close());
    }

    testing::FileTaskEngineRig rig;
    std::vector<std::shared_ptr<Engine>> engines;  // closed at the end, so no runner is left waiting

    std::shared_ptr<Engine> make(RemoteFileTaskRole role) {
        engines.push_back(rig.make(role));
        return engines.back();
    }
    fs::path write(const std::string& rel, const std::string& text) {
        const auto path = rig.home.path() / "src" / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::optional<RemoteFileTask> task(const std::shared_ptr<Engine>& engine, const core::Uuid& id) {
        return rig.task(engine, id);
    }
    // An upload task already planned into one pending file.
    RemoteFileTask plannedUpload(const fs::path& source, std::string destination = "/dest") {
        RemoteFileTask t;
        t.id = core::Uuid::random();
        t.name = source.filename().string();
        t.source = {RemoteFileSide::local, source.string()};
        t.destination = {RemoteFileSide::remote, std::move(destination)};
        t.state = State::paused();
        RemoteFileTaskFile file;
        file.id = core::Uuid::random();
        file.rel = {t.name};
        file.sourcePath = source.string();
        struct ::stat facts {};
        if (::stat(source.c_str(), &facts) == 0 && S_ISREG(facts.st_mode)) {
            file.size = static_cast<std::uint64_t>(facts.st_size);
            file.modifiedMs = std::int64_t{facts.st_mtim.tv_sec} * 1000 + facts.st_mtim.tv_nsec / 1'000'000;
        }
        t.files = {file};
        Engine::recount(t);
        return t;
    }
    static std::vector<RemoteFilePut> puts(const std::shared_ptr<ScriptedSender>& link) {
        std::vector<RemoteFilePut> out;
        for (const auto& m : link->messages())
            if (auto* p = std::get_if<M::Put>(&m.value)) out.push_back(p->put);
        return out;
    }
    void handle(const std::shared_ptr<Engine>& engine, const M& message) { rig.deliver(engine, message); }
};

TEST_F(RemoteFileTaskEngineRunnerTest, TaskEndNameFitsItsMessage) {
    const std::string ascii(300, 'a');
    EXPECT_EQ(Engine::taskEndName(ascii), std::string(255, 'a'));
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "日";
    const auto cut = Engine::taskEndName(wide);
    EXPECT_EQ(cut.size(), 510u);
    EXPECT_EQ(cut, wide.substr(0, 510));
    EXPECT_EQ(Engine::taskEndName("short name"), "short name");
    // A cluster is never split: e + combining acute is two code points, one character.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "e\xCC\x81";
    EXPECT_EQ(Engine::taskEndName(accents).size(), 170u * 3);
}

TEST_F(RemoteFileTaskEngineRunnerTest, FileConflictInsideAFolder) {
    RemoteFileTask t;
    t.conflict = RemoteFileConflictStrategy::keepBoth;
    t.destination = {RemoteFileSide::remote, "/d"};
    RemoteFileTaskFile top;
    top.rel = {"top"};
    RemoteFileTaskFile inner;
    inner.rel = {"top", "x"};
    EXPECT_EQ(Engine::fileConflict(top, t), RemoteFileConflictStrategy::keepBoth);
    EXPECT_EQ(Engine::fileConflict(inner, t), RemoteFileConflictStrategy::overwrite);
    t.conflict = RemoteFileConflictStrategy::skip;
    EXPECT_EQ(Engine::fileConflict(inner, t), RemoteFileConflictStrategy::skip);
    t.conflict = RemoteFileConflictStrategy::keepBoth;
    t.destination.path = "";
    EXPECT_EQ(Engine::fileConflict(inner, t), RemoteFileConflictStrategy::keepBoth);
}

TEST_F(RemoteFileTaskEngineRunnerTest, SchedulingKeepsTheLimitPerDirection) {
    auto engine = make(RemoteFileTaskRole::controller);
    std::vector<RemoteFileTask> uploads;
    for (int i = 0; i < 5; ++i) uploads.push_back(plannedUpload(write("u" + std::to_string(i), "data")));
    auto download = plannedUpload(write("d", "x"));
    download.direction = RemoteFileTaskDirection::download;
    download.source = {RemoteFileSide::remote, "/r/d"};
    auto saved = uploads;
    saved.push_back(download);
    // Resumed without a link: nothing starts.
    rig.restore(engine, saved, true);
    auto link = ScriptedSender::create();
    auto states = [&] {
        std::vector<std::string> out;
        for (const auto& t : rig.run(engine->tasks()))
            out.push_back(std::holds_alternative<State::Transferring>(t.state.value) ? "T"
                          : std::holds_alternative<State::Waiting>(t.state.value)   ? "W"
                                                                                    : "E");
        return out;
    };
    EXPECT_EQ(states(), (std::vector<std::string>{"W", "W", "W", "W", "W", "W"}));

    rig.run(engine->attach(link->sender()));
    // Uploads 1 and 2 and the download wait for their answers.
    EXPECT_EQ(states(), (std::vector<std::string>{"T", "T", "W", "W", "W", "T"}));
    EXPECT_EQ(puts(link).size(), 2u);

    // A cancelled upload gives its slot to the third once its runner has gone.
    rig.run(engine->cancel(uploads[0].id));
    rig.clock.runUntilIdle();
    EXPECT_EQ(states(), (std::vector<std::string>{"E", "T", "T", "W", "W", "T"}));

    // An upload done: the fourth starts.
    handle(engine, M{M::Done{uploads[1].files[0].id, "u1"}});
    EXPECT_EQ(states(), (std::vector<std::string>{"E", "E", "T", "T", "W", "T"}));
}

TEST_F(RemoteFileTaskEngineRunnerTest, ALimitOfZeroStartsNothing) {
    rig.configuration.maximumRunningTasksPerDirection = 0;
    auto engine = make(RemoteFileTaskRole::controller);
    const auto t = plannedUpload(write("z", "x"));
    rig.restore(engine, {t}, true);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    EXPECT_EQ(task(engine, t.id)->state, State::waiting());
    EXPECT_TRUE(puts(link).empty());
}

TEST_F(RemoteFileTaskEngineRunnerTest, PlanningALocalTree) {
    auto engine = make(RemoteFileTaskRole::controller);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    fs::create_directories(rig.home.path() / "src" / "nest" / "a" / "b");
    fs::create_directories(rig.home.path() / "src" / "empty");
    struct Row {
        std::string folder;
        std::vector<std::vector<std::string>> rels;
    };
    const std::vector<Row> rows{
        {"nest", {{"nest", "a", "b"}}},
        {"empty", {{"empty"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        // Into the host's own folder: no name check, so the plan goes straight to its puts.
        const auto ids = rig.run(engine->upload({RemoteFileUploadRequest::receiverDefault(
            RemoteFileURL{(rig.home.path() / "src" / row.folder).string()}, RemoteFileConflictStrategy::keepBoth)}));
        const auto planned = task(engine, ids.at(0));
        EXPECT_EQ(planned->name, row.folder);
        EXPECT_EQ(planned->state, State::transferring());
        std::vector<std::vector<std::string>> rels;
        for (const auto& f : planned->files) rels.push_back(f.rel);
        EXPECT_EQ(rels, row.rels);
        EXPECT_TRUE(planned->files.front().isDirectory);
        const auto put = puts(link).back();
        EXPECT_TRUE(put.isDirectory);
        EXPECT_EQ(put.rel, row.rels.front());
        rig.run(engine->cancel(ids.at(0)));
    }

    // A folder gone by the time it is planned.
    rig.run(engine->detach());
    const auto gone = rig.home.path() / "src" / "gone";
    fs::create_directories(gone);
    const auto ids = rig.run(engine->upload(
        {RemoteFileUploadRequest(RemoteFileURL{gone.string()}, "/dest", RemoteFileConflictStrategy::keepBoth)}));
    ASSERT_EQ(task(engine, ids.at(0))->state, State::waiting());
    fs::remove(gone);
    rig.run(engine->attach(link->sender()));
    const auto failed = task(engine, ids.at(0));
    EXPECT_EQ(failed->state, State::failed(Failure::notFound()));
    EXPECT_EQ(failed->failedFileCount, 1);
}

TEST_F(RemoteFileTaskEngineRunnerTest, TopNamesTakenOnTheHost) {
    auto host = make(RemoteFileTaskRole::host);
    auto controller = make(RemoteFileTaskRole::controller);
    std::set<std::string> existing;
    rig.fileSystem->onExistingNames = [&existing](const std::string&, const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const auto& n : names)
            if (existing.count(n) != 0) out.push_back(n);
        return out;
    };
    const auto received = rig.home.path() / "recv";
    rig.fileSystem->onReceiveDirectory = [received](const std::optional<std::string>&,
                                                     const std::vector<std::string>& rel) {
        auto folder = received;
        for (std::size_t i = 0; i + 1 < rel.size(); ++i) folder /= rel[i];
        fs::create_directories(folder);
        return folder;
    };
    rig.run(host->attach(testing::deliverTo(controller)));
    rig.run(controller->attach(testing::deliverTo(host)));
    fs::create_directories(rig.home.path() / "src" / "photos.2024");
    std::ofstream(rig.home.path() / "src" / "photos.2024" / "one.jpg") << "1";
    const RemoteFileUploadRequest request(RemoteFileURL{(rig.home.path() / "src" / "photos.2024").string()}, "/dest",
                                          RemoteFileConflictStrategy::keepBoth);

    existing = {"photos.2024"};
    const auto renamed = rig.run(controller->upload({request})).at(0);
    rig.clock.runUntilIdle();
    const auto planned = task(controller, renamed);
    EXPECT_EQ(planned->state, State::done());
    EXPECT_EQ(planned->name, "photos (2).2024");
    EXPECT_EQ(planned->files.at(0).rel, (std::vector<std::string>{"photos (2).2024", "one.jpg"}));
    EXPECT_EQ(contents(received / "photos (2).2024" / "one.jpg"), "1");

    for (int i = 2; i <= 40; ++i) existing.insert("photos (" + std::to_string(i) + ").2024");
    const auto refused = rig.run(controller->upload({request})).at(0);
    rig.clock.runUntilIdle();
    const auto failed = task(controller, refused);
    EXPECT_EQ(failed->state, State::failed(Failure::exists()));
    EXPECT_EQ(failed->failedFileCount, 1);
    EXPECT_TRUE(failed->files.empty());
}

TEST_F(RemoteFileTaskEngineRunnerTest, UploadPipelineAgainstAScriptedHost) {
    auto engine = make(RemoteFileTaskRole::controller);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    auto eofs = [&] {
        std::vector<std::string> out;
        for (const auto& m : link->messages())
            if (auto* e = std::get_if<M::Eof>(&m.value)) out.push_back(e->sha256);
        return out;
    };
    auto chunks = [&] {
        std::size_t n = 0;
        for (const auto& f : link->frames()) n += !f.empty() && f[0] == 0x02;
        return n;
    };

    struct Row {
        std::string name;
        std::string text;
        std::uint64_t offset;
        FileState outcome;
        std::vector<std::string> eofs;
        bool failedToHost;
    };
    const std::string body(40'000, 'q');
    core::Sha256 hasher;
    hasher.update(core::asBytes(body));
    const auto whole = core::hexEncode(hasher.finish());
    const std::vector<Row> rows{
        {"empty", "", 0, FileState::done(), {emptyDigest()}, false},
        {"accepted at its size", body, body.size(), FileState::done(), {whole}, false},
        {"accepted past its size", body, body.size() + 1, FileState::failed(Failure::protocolError()), {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto t = plannedUpload(write(row.name, row.text), "");
        const auto id = t.files[0].id;
        const auto sentBefore = link->messages().size();
        const auto chunksBefore = chunks();
        const auto eofsBefore = eofs().size();
        rig.restore(engine, {t}, true);
        const auto put = puts(link).back();
        EXPECT_EQ(put.id, id);
        EXPECT_EQ(put.size, row.text.size());
        EXPECT_FALSE(put.dest);  // the receiver's default folder
        EXPECT_FALSE(put.isDirectory);
        handle(engine, M{M::Accept{id, row.offset}});
        const auto sentEofs = eofs();
        EXPECT_EQ(std::vector<std::string>(sentEofs.begin() + static_cast<std::ptrdiff_t>(eofsBefore), sentEofs.end()),
                  row.eofs);
        EXPECT_EQ(chunks(), chunksBefore);  // nothing to send from these offsets
        if (!row.eofs.empty()) handle(engine, M{M::Done{id, "f"}});
        const auto ended = task(engine, t.id);
        EXPECT_EQ(ended->files[0].state, row.outcome);
        bool failedSent = false;
        const auto messages = link->messages();
        for (std::size_t i = sentBefore; i < messages.size(); ++i)
            failedSent = failedSent || messages[i] == M{M::Failed{id, Failure::protocolError()}};
        EXPECT_EQ(failedSent, row.failedToHost);
    }

    // A reject while streaming: no eof.
    const std::string big(200'000, 'r');
    const auto t = plannedUpload(write("big", big));
    const auto id = t.files[0].id;
    const auto eofsBefore = eofs().size();
    rig.restore(engine, {t}, true);
    link->backpressure(1);  // the first chunk waits, so the reject comes in mid-stream
    handle(engine, M{M::Accept{id, 0}});
    ASSERT_EQ(task(engine, t.id)->state, State::transferring());
    handle(engine, M{M::Reject{id, Failure::diskFull()}});
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_EQ(task(engine, t.id)->files[0].state, FileState::failed(Failure::diskFull()));
    EXPECT_EQ(eofs().size(), eofsBefore);

    // A folder entry: one put, nothing read.
    auto folder = plannedUpload(rig.home.path() / "src");
    folder.files[0].isDirectory = true;
    folder.files[0].sourcePath = "/nowhere";
    rig.restore(engine, {folder}, true);
    const auto put = puts(link).back();
    EXPECT_EQ(put.id, folder.files[0].id);
    EXPECT_TRUE(put.isDirectory);
    EXPECT_EQ(put.size, 0u);
    EXPECT_EQ(put.dest, std::optional<std::string>("/dest"));
    handle(engine, M{M::Done{folder.files[0].id, "src"}});
    EXPECT_EQ(task(engine, folder.id)->files[0].state, FileState::done());
}

TEST_F(RemoteFileTaskEngineRunnerTest, AFolderUploadArrivesOverALinkPair) {
    auto host = make(RemoteFileTaskRole::host);
    auto controller = make(RemoteFileTaskRole::controller);
    const auto received = rig.home.path() / "recv";
    rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>&) {
        return std::vector<std::string>{};
    };
    rig.fileSystem->onReceiveDirectory = [received](const std::optional<std::string>&,
                                                     const std::vector<std::string>& rel) {
        auto folder = received;
        for (std::size_t i = 0; i + 1 < rel.size(); ++i) folder /= rel[i];
        fs::create_directories(folder);
        return folder;
    };
    write("tree/a/x.txt", "first file");
    write("tree/b.txt", std::string(50'000, 'b'));
    fs::create_directories(rig.home.path() / "src" / "tree" / "empty");
    rig.run(host->attach(testing::deliverTo(controller)));
    rig.run(controller->attach(testing::deliverTo(host)));
    const auto ids = rig.run(controller->upload(
        {RemoteFileUploadRequest(RemoteFileURL{(rig.home.path() / "src" / "tree").string()}, "/recv",
                                 RemoteFileConflictStrategy::keepBoth)}));
    rig.clock.runUntilIdle();
    const auto done = task(controller, ids.at(0));
    EXPECT_EQ(done->state, State::done());
    EXPECT_EQ(done->doneFileCount, 2);
    EXPECT_EQ(done->transferredBytes, 50'010u);
    EXPECT_EQ(contents(received / "tree" / "a" / "x.txt"), "first file");
    EXPECT_EQ(contents(received / "tree" / "b.txt"), std::string(50'000, 'b'));
    EXPECT_TRUE(fs::is_directory(received / "tree" / "empty"));
    ASSERT_EQ(rig.taskEnds.size(), 1u);
    EXPECT_EQ(rig.taskEnds[0].ok, 2);
    EXPECT_EQ(rig.taskEnds[0].failed, 0);
    EXPECT_EQ(rig.taskEnds[0].count, 2);
    EXPECT_EQ(rig.taskEnds[0].name, "tree");
    EXPECT_EQ(rig.taskEnds[0].dir, "/recv");
}

// One direction of a link pair that records what passes, can hold one chunk back with back-pressure
// and can damage chunks on the way.
struct Wire {
    std::vector<M> messages;
    std::vector<std::uint64_t> chunkOffsets;
    int holdChunk = -1;  // the chunk (counted from 1) refused once with back-pressure
    int chunks = 0;
    std::function<bool(const Frame&)> damage;
};

core::asio::awaitable<void> pass(std::weak_ptr<Engine> peer, std::shared_ptr<Wire> wire, Frame frame) {
    auto decoded = RemoteFileFrameCodec::decode(frame);
    if (auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded.value)) {
        if (++wire->chunks == wire->holdChunk) {
            wire->holdChunk = -1;
            --wire->chunks;
            throw RemoteTransportError::dataChannelBackpressure();
        }
        wire->chunkOffsets.push_back(chunk->offset);
        if (wire->damage && wire->damage(frame)) frame.back() ^= 0x01;
    } else {
        wire->messages.push_back(std::get<M>(decoded.value));
    }
    if (auto engine = peer.lock()) engine->receive(std::move(frame));
    co_return;
}

Engine::Sender through(std::weak_ptr<Engine> peer, std::shared_ptr<Wire> wire) {
    return [peer = std::move(peer), wire = std::move(wire)](Frame frame) { return pass(peer, wire, std::move(frame)); };
}

class RemoteFileTaskEngineLinkPairTest : public RemoteFileTaskEngineRunnerTest {
protected:
    RemoteFileTaskEngineLinkPairTest() {
        rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>&) {
            return std::vector<std::string>{};
        };
        rig.fileSystem->onReceiveDirectory = [received = received](const std::optional<std::string>&,
                                                                   const std::vector<std::string>& rel) {
            auto folder = received;
            for (std::size_t i = 0; i + 1 < rel.size(); ++i) folder /= rel[i];
            fs::create_directories(folder);
            return folder;
        };
        host = make(RemoteFileTaskRole::host);
        controller = make(RemoteFileTaskRole::controller);
        connect();
    }
    void connect() {
        rig.run(host->attach(through(controller, toController)));
        rig.run(controller->attach(through(host, toHost)));
    }
    core::Uuid upload(const fs::path& source) {
        return rig.run(controller->upload({RemoteFileUploadRequest(RemoteFileURL{source.string()}, "/recv",
                                                                   RemoteFileConflictStrategy::keepBoth)}))
            .at(0);
    }
    std::vector<std::uint64_t> accepted() const {
        std::vector<std::uint64_t> out;
        for (const auto& m : toController->messages)
            if (auto* a = std::get_if<M::Accept>(&m.value)) out.push_back(a->offset);
        return out;
    }

    fs::path received = rig.home.path() / "recv";
    std::shared_ptr<Wire> toHost = std::make_shared<Wire>();
    std::shared_ptr<Wire> toController = std::make_shared<Wire>();
    std::shared_ptr<Engine> host;
    std::shared_ptr<Engine> controller;
};

TEST_F(RemoteFileTaskEngineLinkPairTest, AFailedFileDoesNotStopTheOthers) {
    write("three/a.txt", std::string(100, 'A'));
    write("three/b.txt", std::string(100, 'B'));
    write("three/c.txt", std::string(100, 'C'));
    // The host is fed one wrong byte of b.
    toHost->damage = [](const Frame& frame) { return frame.size() > 25 && frame[25] == 'B'; };
    const auto id = upload(rig.home.path() / "src" / "three");
    rig.clock.runUntilIdle();
    const auto t = task(controller, id);
    EXPECT_EQ(t->state, State::failed(Failure::hashMismatch()));
    EXPECT_EQ(t->doneFileCount, 2);
    EXPECT_EQ(t->failedFileCount, 1);
    EXPECT_EQ(contents(received / "three" / "c.txt"), std::string(100, 'C'));
    EXPECT_FALSE(fs::exists(received / "three" / "b.txt"));
    ASSERT_EQ(rig.taskEnds.size(), 1u);
    EXPECT_EQ(rig.taskEnds[0].ok, 2);
    EXPECT_EQ(rig.taskEnds[0].failed, 1);
    EXPECT_EQ(rig.taskEnds[0].count, 3);
}

TEST_F(RemoteFileTaskEngineLinkPairTest, ASingleFileTakesItsSavedName) {
    fs::create_directories(received);
    std::ofstream(received / "report.pdf") << "older";
    const auto id = upload(write("report.pdf", "newer"));
    rig.clock.runUntilIdle();
    const auto t = task(controller, id);
    EXPECT_EQ(t->state, State::done());
    EXPECT_EQ(t->name, "report (2).pdf");
    EXPECT_EQ(contents(received / "report (2).pdf"), "newer");
    EXPECT_EQ(contents(received / "report.pdf"), "older");
}

TEST_F(RemoteFileTaskEngineLinkPairTest, PauseMidFileThenResumeGoesOnFromTheHostsOffset) {
    const std::string body(200'000, 'p');
    const auto source = write("big.bin", body);
    toHost->holdChunk = 5;
    const auto id = upload(source);
    ASSERT_EQ(task(controller, id)->state, State::transferring());
    rig.run(controller->pause(id));
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_EQ(task(controller, id)->state, State::paused());
    const auto sentBefore = toHost->chunkOffsets.size();
    ASSERT_EQ(sentBefore, 4u);

    rig.run(controller->resume(id));
    rig.clock.runUntilIdle();
    const auto offsets = accepted();
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_GT(offsets[1], 0u);
    for (std::size_t i = sentBefore; i < toHost->chunkOffsets.size(); ++i)
        EXPECT_GE(toHost->chunkOffsets[i], offsets[1]);
    EXPECT_EQ(task(controller, id)->state, State::done());
    EXPECT_EQ(contents(received / "big.bin"), body);
}

TEST_F(RemoteFileTaskEngineLinkPairTest, ASourceTouchedAfterThePauseIsNotResumed) {
    const auto source = write("big.bin", std::string(200'000, 't'));
    toHost->holdChunk = 3;
    const auto id = upload(source);
    rig.run(controller->pause(id));
    rig.clock.advance(Engine::backpressurePause);
    struct ::timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    rig.run(controller->resume(id));
    rig.clock.runUntilIdle();
    EXPECT_EQ(task(controller, id)->state, State::failed(Failure::notResumable()));
    bool cancelled = false;
    for (const auto& m : toHost->messages) cancelled = cancelled || std::holds_alternative<M::Cancel>(m.value);
    EXPECT_TRUE(cancelled);
}

TEST_F(RemoteFileTaskEngineLinkPairTest, ALinkDropMidFileRerunsTheTaskAtTheNextAttach) {
    const std::string body(200'000, 'l');
    toHost->holdChunk = 4;
    const auto id = upload(write("big.bin", body));
    ASSERT_EQ(task(controller, id)->state, State::transferring());
    rig.run(controller->detach());
    rig.run(host->detach());
    EXPECT_EQ(task(controller, id)->state, State::waiting());
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_EQ(task(controller, id)->state, State::waiting());
    connect();
    rig.clock.runUntilIdle();
    EXPECT_EQ(task(controller, id)->state, State::done());
    EXPECT_EQ(contents(received / "big.bin"), body);
    EXPECT_GT(accepted().back(), 0u);
}

}  // namespace
}  // namespace lumorra::protocol
