/*
 * Runs a host engine and a controller engine against each other in one process and checks what a
 * download leaves behind: task state, files on disk and the messages that crossed. Each engine
 * sends through a coroutine that may wait on the rig's manual clock, logs the frame in a Wire and
 * hands it to the other engine. Tests put a file in the host folder, plan a task, run it, advance
 * the clock and inspect the result. A restart brings in a new controller over the same folders
 * while the wires keep their logs, so counts span both attempts.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Engine = RemoteFileTaskEngine;
using State = RemoteFileTaskState;
using FileState = RemoteFileTaskFileState;
using Failure = RemoteFileTransferFailure;
using M = RemoteFileMessage;
using testing::Frame;

constexpr std::uint64_t kChunk = RemoteFileTransferLimits::chunkBytes;

// A file that cannot be opened yields an empty string, so a missing file looks like an empty one;
// the tests compare against a known non-empty body.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// One direction of the link pair: records what passes and can hold a frame back on the manual clock,
// as a host that has gone quiet does.
struct Wire {
    core::Clock* clock = nullptr;
    std::vector<M> messages;
    std::vector<std::uint64_t> chunkOffsets;
    // How long the frame waits before it goes on; zero: at once.
    std::function<core::Duration(const RemoteFileFrame&)> delay;
};

// Takes its arguments by value so that they live in the coroutine frame while it is suspended on
// the clock. A frame is logged after its wait, not when it is sent, so a held frame is missing
// from the wire's lists until it arrives.
core::asio::awaitable<void> pass(std::weak_ptr<Engine> peer, std::shared_ptr<Wire> wire, Frame frame) {
    const auto decoded = RemoteFileFrameCodec::decode(frame);
    if (wire->delay) {
        const auto wait = wire->delay(decoded);
        if (wait > core::Duration::zero()) co_await core::Timer(*wire->clock, core::TimeBase::continuous).wait(wait);
    }
    if (const auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded.value)) {
        wire->chunkOffsets.push_back(chunk->offset);
    } else {
        wire->messages.push_back(std::get<M>(decoded.value));
    }
    // The link holds the engine weakly and does not keep a closed controller alive. If the peer is
    // gone the frame is dropped here, though it has already been logged.
    if (auto engine = peer.lock()) engine->receive(std::move(frame));
}

Engine::Sender through(std::weak_ptr<Engine> peer, std::shared_ptr<Wire> wire) {
    return [peer = std::move(peer), wire = std::move(wire)](Frame frame) { return pass(peer, wire, std::move(frame)); };
}

template <class T>
std::size_t countOf(const std::vector<M>& messages) {
    std::size_t n = 0;
    for (const auto& m : messages) n += std::holds_alternative<T>(m.value) ? 1 : 0;
    return n;
}

// A controller downloading from a host over a link pair; the host serves files of "hostFiles".
class RemoteFileTaskEngineDownloadTest : public ::testing::Test {
protected:
    // Both engines have to exist before either is attached, since each sender captures a pointer
    // to the opposite one; an engine attached early would hold an empty peer and its frames would
    // be dropped.
    RemoteFileTaskEngineDownloadTest() {
        toHost->clock = &rig.clock;
        toController->clock = &rig.clock;
        fs::create_directories(hostFiles);
        fs::create_directories(received);
        rig.fileSystem->onReadableFile = [this](const std::string& path) {
            // Only the last path component counts: "/host/big.bin" is served from "big.bin" in
            // hostFiles. Size and modification time are looked up on each request, so a test can
            // change them between two attempts.
            const auto url = hostFiles / fs::path(path).filename();
            if (!fs::is_regular_file(url)) throw Failure::notFound();
            return RemoteFileSourceInfo{url, static_cast<std::uint64_t>(fs::file_size(url)), hostModifiedMs};
        };
        rig.fileSystem->onReceiveDirectory = [this](const std::optional<std::string>&,
                                                    const std::vector<std::string>& rel) {
            auto folder = received;
            // The last component of `rel` is the entry's own name, so only its parents are
            // created: {"folder", "inner"} gives received/folder. Comparing i + 1 with the size
            // also keeps an empty `rel` from wrapping below zero.
            for (std::size_t i = 0; i + 1 < rel.size(); ++i) folder /= rel[i];
            fs::create_directories(folder);
            return folder;
        };
        host = rig.make(RemoteFileTaskRole::host);
        controller = rig.make(RemoteFileTaskRole::controller);
        rig.run(host->attach(through(controller, toController)));
        rig.run(controller->attach(through(host, toHost)));
    }
    ~RemoteFileTaskEngineDownloadTest() override {
        rig.run(controller->close());
        rig.run(host->close());
    }

    std::string hostFile(const std::string& name, std::size_t size, char fill) {
        const std::string body(size, fill);
        std::ofstream(hostFiles / name, std::ios::binary) << body;
        return body;
    }
    // A download already planned into one pending file, as the host last described it.
    RemoteFileTask planned(const std::string& name, std::uint64_t size,
                           RemoteFileConflictStrategy conflict = RemoteFileConflictStrategy::keepBoth) {
        RemoteFileTask t;
        t.id = core::Uuid::random();
        t.name = name;
        t.direction = RemoteFileTaskDirection::download;
        t.source = {RemoteFileSide::remote, "/host/" + name};
        t.destination = {RemoteFileSide::local, received.string()};
        t.conflict = conflict;
        t.state = State::waiting();
        RemoteFileTaskFile file;
        file.id = core::Uuid::random();
        file.rel = {name};
        file.sourcePath = "/host/" + name;
        file.size = size;
        file.modifiedMs = hostModifiedMs;
        t.files = {file};
        Engine::recount(t);
        return t;
    }
    // Restores the task as saved, resumes it and lets it run as far as it goes.
    void run(const RemoteFileTask& t) { rig.restore(controller, {t}, true); }
    // A controller started afresh over the same folders, as after a restart, with the task as it was
    // saved before it ran (its files pending), resumed.
    void rerun(const RemoteFileTask& saved) {
        // The old controller is closed first so that two of them do not work on the same partial
        // files. Both ends are then attached anew, because the host's former sender points at the
        // old controller and would not reach the new one.
        rig.run(controller->close());
        controller = rig.make(RemoteFileTaskRole::controller);
        rig.run(host->attach(through(controller, toController)));
        rig.run(controller->attach(through(host, toHost)));
        run(saved);
    }
    // Whether the controller still holds a receipt of `id`: a version-1 offer of that id is then its
    // own (and means nothing to it), else it goes on to the version-1 engine.
    bool receiving(const core::Uuid& id) {
        const auto before = rig.legacy->received().size();
        controller->receive(RemoteFileFrameCodec::encode(M{M::Offer{id, "x", 1, std::string(64, 'a')}}));
        rig.clock.runUntilIdle();
        return rig.legacy->received().size() == before;
    }
    RemoteFileTask current(const core::Uuid& id) {
        for (auto& t : rig.run(controller->tasks()))
            if (t.id == id) return t;
        throw std::logic_error("no such task");
    }
    std::vector<std::uint64_t> acceptedOffsets() const {
        std::vector<std::uint64_t> out;
        for (const auto& m : toHost->messages)
            if (const auto* a = std::get_if<M::Accept>(&m.value)) out.push_back(a->offset);
        return out;
    }
    fs::path partial(const core::Uuid& id) const { return received / Engine::partialFileName(id); }
    fs::path sidecar(const core::Uuid& id) const { return controller->partials() / (id.upperText() + ".json"); }
    // The host goes quiet before chunk `fromChunk` (counted from 0; the eof when it is past the last) for
    // five minutes; the stall watch ends the receipt after one quiet minute.
    void quietFrom(std::uint64_t fromChunk) {
        toController->delay = [fromChunk, held = std::make_shared<bool>(false)](const RemoteFileFrame& frame) {
            const auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&frame.value);
            const bool eof = !chunk && std::holds_alternative<M::Eof>(std::get<M>(frame.value).value);
            if (*held || !((chunk && chunk->offset == fromChunk * kChunk) || eof)) return core::Duration::zero();
            *held = true;
            return core::Duration(5min);
        };
    }
    // Lets a held frame arrive (too late for its receipt) and clears the hold.
    void drainHeldFrames() {
        // A hold lasts five minutes from its start, so five more outlast it wherever the test
        // stands. The late frame is logged when it arrives, so a baseline count of chunks has to
        // be taken after this call.
        rig.clock.advance(5min);
        toController->delay = nullptr;
    }

    // Declared first because the folder paths below are built from it, and so destroyed last,
    // after the engines that run on its clock.
    testing::FileTaskEngineRig rig;
    fs::path hostFiles = rig.home.path() / "host";
    fs::path received = rig.home.path() / "recv";
    std::int64_t hostModifiedMs = 1'700'000'000'000;
    std::shared_ptr<Wire> toHost = std::make_shared<Wire>();
    std::shared_ptr<Wire> toController = std::make_shared<Wire>();
    std::shared_ptr<Engine> host;
    std::shared_ptr<Engine> controller;
};

// Each chunk is delayed by 40 seconds, less than the one quiet minute that ends a receipt, but the
// sixteen together take 640 seconds. The download only survives if arriving chunks renew the
// watch. Advancing by 11 minutes (660 seconds) covers the whole transfer.
TEST_F(RemoteFileTaskEngineDownloadTest, ChunksArrivingForTenMinutesAreNeverCut) {
    const auto body = hostFile("slow.bin", 16 * kChunk, 's');
    toController->delay = [](const RemoteFileFrame& frame) {
        return std::holds_alternative<RemoteFileFrame::Chunk>(frame.value) ? core::Duration(40s)
                                                                           : core::Duration::zero();
    };
    const auto t = planned("slow.bin", body.size());
    run(t);
    rig.clock.advance(11min);
    EXPECT_EQ(current(t.id).state, State::done());
    EXPECT_EQ(contents(received / "slow.bin"), body);
    EXPECT_EQ(countOf<M::Pause>(toHost->messages), 0u);
}

TEST_F(RemoteFileTaskEngineDownloadTest, AQuietHostIsPausedAndALaterAttemptResumesFromTheStoredOffset) {
    const auto body = hostFile("big.bin", 6 * kChunk + 100, 'b');
    quietFrom(3);
    const auto t = planned("big.bin", body.size());
    const auto id = t.files[0].id;
    run(t);
    rig.clock.advance(59s);
    EXPECT_EQ(current(t.id).state, State::transferring());
    rig.clock.advance(2s);
    const auto stalled = current(t.id);
    EXPECT_EQ(stalled.state, State::failed(Failure::timeout()));
    EXPECT_EQ(countOf<M::Pause>(toHost->messages), 1u);
    EXPECT_FALSE(receiving(id));
    // Chunks 0, 1 and 2 arrived before the hold, so the partial file ends at three whole chunks.
    EXPECT_EQ(fs::file_size(partial(id)), 3 * kChunk);
    EXPECT_TRUE(fs::exists(sidecar(id)));
    drainHeldFrames();

    // `t` still says that nothing was transferred, so the second accepted offset of 3 * kChunk has
    // to come from the partial file and its sidecar, not from the task.
    rerun(t);
    rig.clock.advance(10s);
    EXPECT_EQ(acceptedOffsets(), (std::vector<std::uint64_t>{0, 3 * kChunk}));
    EXPECT_EQ(current(t.id).state, State::done());
    EXPECT_EQ(contents(received / "big.bin"), body);
    EXPECT_FALSE(fs::exists(partial(id)));
}

TEST_F(RemoteFileTaskEngineDownloadTest, AHostStillHashingIsNotAStall) {
    const auto body = hostFile("hashed.bin", 3 * kChunk, 'h');
    quietFrom(1);
    const auto t = planned("hashed.bin", body.size());
    run(t);
    // Keep-alives come at 40, 80, 120 and 160 seconds, each less than a minute after the one
    // before, while the chunk itself stays held until 300 seconds.
    for (int i = 0; i < 4; ++i) {
        rig.clock.advance(40s);
        rig.deliver(controller, M{M::Hashing{t.files[0].id}});
    }
    EXPECT_EQ(current(t.id).state, State::transferring());
    EXPECT_EQ(countOf<M::Pause>(toHost->messages), 0u);
    // The period the last keep-alive fell in renews the watch once more.
    rig.clock.advance(2min);
    // The last keep-alive, at 160 seconds, falls in the one-minute period ending at 180, so the
    // failure may come as late as 240. The clock now stands at 280, still ahead of the held chunk.
    EXPECT_EQ(current(t.id).state, State::failed(Failure::timeout()));
    EXPECT_EQ(countOf<M::Pause>(toHost->messages), 1u);
    drainHeldFrames();
}

// Bytes of a changed file must not be joined to those of its earlier content. The nonzero
// `transferred` in the saved task separates this case from a change before the first byte: the
// attempt fails, the partial file and sidecar are removed, and the host gets a Cancel.
TEST_F(RemoteFileTaskEngineDownloadTest, AHostFileChangedAfterBytesIsNotResumed) {
    const auto body = hostFile("doc.bin", 4 * kChunk, 'd');
    quietFrom(2);
    const auto t = planned("doc.bin", body.size());
    const auto id = t.files[0].id;
    run(t);
    rig.clock.advance(61s);
    const auto stalled = current(t.id);
    ASSERT_EQ(stalled.files[0].transferred, 2 * kChunk);
    drainHeldFrames();

    // Saved while bytes had come: the restarted controller resumes a file the host changed since.
    auto saved = t;
    saved.files[0].transferred = stalled.files[0].transferred;
    hostModifiedMs += 5000;
    rerun(saved);
    rig.clock.advance(1s);
    EXPECT_EQ(current(t.id).state, State::failed(Failure::notResumable()));
    EXPECT_EQ(countOf<M::Cancel>(toHost->messages), 1u);
    EXPECT_FALSE(fs::exists(partial(id)));
    EXPECT_FALSE(fs::exists(sidecar(id)));
    EXPECT_EQ(acceptedOffsets().size(), 1u);
}

// The plan says one chunk and the old time, while the host now has 3 * kChunk + 7 bytes and a
// newer time. With nothing received there is nothing to mismatch, so the task takes over the
// announced size and time.
TEST_F(RemoteFileTaskEngineDownloadTest, AHostFileChangedBeforeAnyByteIsDownloadedAsItIsNow) {
    const auto body = hostFile("grown.bin", 3 * kChunk + 7, 'g');
    auto t = planned("grown.bin", kChunk);
    hostModifiedMs += 1000;
    run(t);
    rig.clock.advance(1s);
    const auto done = current(t.id);
    EXPECT_EQ(done.state, State::done());
    EXPECT_EQ(done.totalBytes, body.size());
    EXPECT_EQ(done.files[0].modifiedMs, hostModifiedMs);
    EXPECT_EQ(contents(received / "grown.bin"), body);
    EXPECT_EQ(countOf<M::Cancel>(toHost->messages), 0u);
}

TEST_F(RemoteFileTaskEngineDownloadTest, AnswersThatNeedNoBytes) {
    // Skip onto a taken name.
    hostFile("taken.txt", 10, 't');
    std::ofstream(received / "taken.txt") << "mine";
    const auto skip = planned("taken.txt", 10, RemoteFileConflictStrategy::skip);
    run(skip);
    EXPECT_EQ(current(skip.id).files[0].state, FileState::skipped());
    EXPECT_EQ(countOf<M::Skipped>(toHost->messages), 1u);
    EXPECT_TRUE(toHost->chunkOffsets.empty());
    EXPECT_TRUE(toController->chunkOffsets.empty());
    EXPECT_EQ(contents(received / "taken.txt"), "mine");

    // Placed already, its finished-file sidecar still fitting: asked again, nothing is sent.
    const auto body = hostFile("placed.txt", 5000, 'p');
    const auto placed = planned("placed.txt", body.size());
    run(placed);
    ASSERT_EQ(current(placed.id).state, State::done());
    const auto chunksBefore = toController->chunkOffsets.size();
    const auto donesBefore = countOf<M::Done>(toHost->messages);
    rerun(placed);
    EXPECT_EQ(current(placed.id).state, State::done());
    EXPECT_EQ(current(placed.id).name, "placed.txt");
    EXPECT_EQ(countOf<M::Done>(toHost->messages), donesBefore + 1);
    EXPECT_EQ(toController->chunkOffsets.size(), chunksBefore);
    // Neither the skip nor the repeated request sends an Accept, so the single entry is from the
    // first placement.
    EXPECT_EQ(acceptedOffsets().size(), 1u);
}

TEST_F(RemoteFileTaskEngineDownloadTest, ACompletePartialIsAcceptedAtItsSizeAndPlacedOnTheHostsEof) {
    const auto body = hostFile("whole.bin", 2 * kChunk + 9, 'w');
    quietFrom(3);  // past the last chunk: the eof is held
    const auto t = planned("whole.bin", body.size());
    run(t);
    rig.clock.advance(61s);
    ASSERT_EQ(current(t.id).state, State::failed(Failure::timeout()));
    drainHeldFrames();
    const auto chunksBefore = toController->chunkOffsets.size();

    rerun(t);
    rig.clock.advance(1s);
    // Accepting at the full size leaves no data to ask for, so the host's eof alone completes the
    // download.
    EXPECT_EQ(acceptedOffsets().back(), body.size());
    EXPECT_EQ(toController->chunkOffsets.size(), chunksBefore);
    EXPECT_EQ(current(t.id).state, State::done());
    EXPECT_EQ(contents(received / "whole.bin"), body);
}

// The parent folder comes from the directory handler and the entry itself from the engine. No
// message carries the entry's id, which shows that the host was not asked for it.
TEST_F(RemoteFileTaskEngineDownloadTest, ADirectoryEntryIsMadeHereWithoutAWord) {
    auto t = planned("folder", 0);
    t.isDirectory = true;
    t.files[0].isDirectory = true;
    t.files[0].rel = {"folder", "inner"};
    Engine::recount(t);
    run(t);
    EXPECT_TRUE(fs::is_directory(received / "folder" / "inner"));
    EXPECT_EQ(current(t.id).files[0].state, FileState::done());
    for (const auto& m : toHost->messages) EXPECT_FALSE(m.transferID() == t.files[0].id);
}

// The pause comes at 30 seconds and the clock then runs to 150, past the point where the watch
// would have failed the receipt. The single Pause message and the pending file show that the watch
// added nothing, and the sidecar stays for a later resume.
TEST_F(RemoteFileTaskEngineDownloadTest, ALocalPauseDuringTheWatchEndsTheAttemptQuietly) {
    const auto body = hostFile("paused.bin", 4 * kChunk, 'q');
    quietFrom(1);
    const auto t = planned("paused.bin", body.size());
    const auto id = t.files[0].id;
    run(t);
    rig.clock.advance(30s);
    rig.run(controller->pause(t.id));
    rig.clock.advance(2min);
    const auto paused = current(t.id);
    EXPECT_EQ(paused.state, State::paused());
    EXPECT_EQ(paused.files[0].state, FileState::pending());
    EXPECT_EQ(countOf<M::Pause>(toHost->messages), 1u);
    EXPECT_TRUE(fs::exists(sidecar(id)));
    drainHeldFrames();
}

// A download not yet planned: the host's scan of its source decides what it holds.
RemoteFileTask unplannedFolder(const std::string& name, const fs::path& destination,
                               RemoteFileConflictStrategy conflict) {
    RemoteFileTask t;
    t.id = core::Uuid::random();
    t.name = name;
    t.isDirectory = true;
    t.direction = RemoteFileTaskDirection::download;
    t.source = {RemoteFileSide::remote, "/host/" + name};
    t.destination = {RemoteFileSide::local, destination.string()};
    t.conflict = conflict;
    t.state = State::waiting();
    return t;
}

// The scan reports two entries, the folder and one file in it, yet the task ends as done with one
// skip and an empty file list. The folder already here becomes the saved location, its content is
// left alone, and no task end is sent or recorded.
TEST_F(RemoteFileTaskEngineDownloadTest, AFolderWhoseNameIsTakenHereIsSkippedWhole) {
    fs::create_directories(received / "photos");
    std::ofstream(received / "photos" / "mine.txt") << "mine";
    rig.fileSystem->onScan = [](const std::string&, std::int64_t offset) {
        return RemoteFileScanPage{{RemoteFileScanItem{{"photos"}, true, 0, 0},
                                   RemoteFileScanItem{{"photos", "a.txt"}, false, 3, 0}},
                                  offset,
                                  2};
    };
    const auto t = unplannedFolder("photos", received, RemoteFileConflictStrategy::skip);
    run(t);
    const auto ended = current(t.id);
    EXPECT_EQ(ended.state, State::done());
    EXPECT_EQ(ended.skippedFileCount, 1);
    EXPECT_TRUE(ended.files.empty());
    EXPECT_EQ(ended.name, "photos");
    EXPECT_EQ(ended.savedLocalURL, RemoteFileURL{(received / "photos").string()});
    EXPECT_EQ(countOf<M::TaskEnd>(toHost->messages), 0u);
    EXPECT_TRUE(rig.taskEnds.empty());
    EXPECT_TRUE(toController->chunkOffsets.empty());
    EXPECT_FALSE(fs::exists(received / "photos" / "a.txt"));
    EXPECT_EQ(contents(received / "photos" / "mine.txt"), "mine");
}

// A page without entries means that the source is not there, unlike the scan of a real folder
// above, which lists the folder itself. The failure counts as one file although the task holds
// none.
TEST_F(RemoteFileTaskEngineDownloadTest, AnEmptyHostScanFailsTheTaskNotFound) {
    rig.fileSystem->onScan = [](const std::string&, std::int64_t offset) { return RemoteFileScanPage{{}, offset, 0}; };
    const auto t = unplannedFolder("gone", received, RemoteFileConflictStrategy::keepBoth);
    run(t);
    const auto ended = current(t.id);
    EXPECT_EQ(ended.state, State::failed(Failure::notFound()));
    EXPECT_EQ(ended.failedFileCount, 1);
    EXPECT_TRUE(ended.files.empty());
    EXPECT_EQ(countOf<M::TaskEnd>(toHost->messages), 0u);
    EXPECT_FALSE(fs::exists(received / "gone"));
}

}  // namespace
}  // namespace lumorra::protocol
