/*
 * Runs a RemoteFileTaskEngine through the receipt of a file and compares what the sender is told
 * with what lies on disk. The usual path is a put, an accept that names an offset, chunk frames,
 * and an end with a digest, after which the partial file is moved to its name and a done record is
 * kept. The fixture's helpers share one transfer id, one data vector and one inbox folder, so
 * tests that loop over rows renew the link and clear what the last row left. Substitute file
 * systems make a call fail, stall, crash or lose a race. The stall and flood tests build their own
 * rig and poll until an outcome shows.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using Engine = RemoteFileTaskEngine;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using Strategy = RemoteFileConflictStrategy;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::FaultPoint;
using testing::ScriptedSender;

// The values run 3, 10, 17 and so on modulo 256, repeating after 256 bytes because 7 and 256 share
// no factor. A longer pattern starts with the shorter one: pattern(20'001) is pattern(20'000) plus
// one byte, enough for a different digest.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// The digest must come out in lower case, since an end with an upper-case digest is refused on the
// wire.
std::string digestOf(const std::vector<std::uint8_t>& bytes) { return core::hexEncode(core::Sha256::hash(bytes)); }

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// fails when the file is missing.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the function returns. Existing content is replaced.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The system's calls, with a file created at `target` just before the first rename onto it.
struct CreateBeforeRename final : core::FileSystem {
    core::FileSystem& inner = core::FileSystem::system();
    fs::path target;
    int rename(const fs::path& from, const fs::path& to, core::RenameMode mode) override {
        // The existence check keeps this to one creation: once "theirs" is there, a later rename
        // to the same path goes straight through to the system.
        if (to == target && !fs::exists(target)) writeText(target, "theirs");
        return inner.rename(from, to, mode);
    }
    int renameAt(int fromDirectory, const fs::path& from, int toDirectory, const fs::path& to,
                 core::RenameMode mode) override {
        // Here `to` is relative to a directory descriptor, so it can be compared with the last
        // part of the target alone, not with the whole path.
        if (to == target.filename() && !fs::exists(target)) writeText(target, "theirs");
        return inner.renameAt(fromDirectory, from, toDirectory, to, mode);
    }
    // The remaining calls go to the real file system unchanged, so the race in the renames is the
    // one thing that differs from a normal run.
    int open(const fs::path& p, int flags, mode_t mode) override { return inner.open(p, flags, mode); }
    ssize_t read(int fd, std::span<std::uint8_t> b) override { return inner.read(fd, b); }
    ssize_t write(int fd, std::span<const std::uint8_t> b) override { return inner.write(fd, b); }
    int fsync(int fd) override { return inner.fsync(fd); }
    int close(int fd) override { return inner.close(fd); }
    int fstat(int fd, struct ::stat& s) override { return inner.fstat(fd, s); }
    int fchmod(int fd, mode_t mode) override { return inner.fchmod(fd, mode); }
    int unlink(const fs::path& p) override { return inner.unlink(p); }
    int mkdir(const fs::path& p, mode_t mode) override { return inner.mkdir(p, mode); }
    int flock(int fd, int op) override { return inner.flock(fd, op); }
    int ftruncate(int fd, off_t length) override { return inner.ftruncate(fd, length); }
    int listDirectory(const fs::path& p, std::vector<std::string>& names) override {
        return inner.listDirectory(p, names);
    }
    int lstat(const fs::path& p, struct ::stat& s) override { return inner.lstat(p, s); }
};

class RemoteFileTaskEngineChunksTest : public ::testing::Test {
public:
    // The members are public because the row lambdas below receive the fixture as an argument, and
    // a test class may not reach protected members through a reference to its base. `rig` has to
    // stay ahead of `inbox`, whose initializer reads rig.home: members are initialized in order of
    // declaration.
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    fs::path inbox = rig.home.path() / "Downloads";
    // One transfer id for the whole test, also across rows, so a done record left by one row would
    // answer the put of the next.
    core::Uuid id = core::Uuid::random();
    std::shared_ptr<Engine> engine;
    // 20'000 bytes take two frames in chunk(): 16'384 and 3'616.
    std::vector<std::uint8_t> data = pattern(20'000);

    void SetUp() override {
        fs::create_directories(inbox);
        // Whatever destination a put names, such as "/dest", the file lands in `inbox`.
        rig.fileSystem->onReceiveDirectory = [this](const std::optional<std::string>&,
                                                    const std::vector<std::string>&) { return inbox; };
        // The hook gives no figure for free space, so the machine's own disk does not enter into
        // the results.
        rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    }
    // Makes a new engine each time and attaches it to the current `link`. A test that wants an
    // empty message list therefore replaces `link` before it calls this.
    void start(RemoteFileTaskRole role = RemoteFileTaskRole::host) {
        engine = rig.make(role);
        rig.run(engine->attach(link->sender()));
    }
    // The file id is the fixture's, but the task id is drawn anew on each call. The size is read
    // from `data` at that moment, so a later change to `data` leaves the announced size as it was.
    RemoteFilePut put(Strategy conflict = Strategy::keepBoth, std::string name = "a.txt",
                      std::int64_t modifiedMs = 42) const {
        return RemoteFilePut{id, core::Uuid::random(), std::string("/dest"), {std::move(name)}, false,
                             data.size(), modifiedMs, conflict};
    }
    void deliver(const M& message) { rig.deliver(engine, message); }
    // Whether the engine still holds a receipt of `id`: a version-1 offer of that id is then its own
    // (and means nothing to it), else it goes on to the version-1 engine.
    bool receiving() {
        // An unchanged count means that the engine kept the offer to itself. The digest of 64
        // letters gives the offer a well-formed field.
        const auto before = rig.legacy->received().size();
        rig.deliver(engine, M{M::Offer{id, "x", 1, std::string(64, 'a')}});
        return rig.legacy->received().size() == before;
    }
    // The bytes [from, to) of `data`, in frames of at most 16 KiB.
    void chunk(std::size_t from, std::size_t to) {
        // `to` must not exceed data.size(), as the span reads straight from the vector. All frames
        // are handed over before the clock runs, so the engine finds them queued together. An
        // empty range sends nothing.
        for (std::size_t at = from; at < to; at += 16'384) {
            const std::size_t n = std::min<std::size_t>(16'384, to - at);
            engine->receive(RemoteFileFrameCodec::encodeChunk(
                id, at, std::span<const std::uint8_t>(data.data() + at, n)));
        }
        rig.clock.runUntilIdle();
    }
    // A put accepted at 0, then its bytes in two chunks and the right end.
    void sendWhole(const RemoteFilePut& p) {
        deliver(M{M::Put{p}});
        // A failed ASSERT leaves this helper but not the test that called it, which then runs on
        // to its own checks.
        ASSERT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));
        chunk(0, 16'384);
        chunk(16'384, data.size());
        deliver(M{M::Eof{id, digestOf(data)}});
    }
    // The partial file sits in the same folder as the final name, so placing it is a rename within
    // one folder.
    fs::path part() const { return inbox / Engine::partialFileName(id); }
    // Needs an engine, so start() has to come first. The ".json" file accompanies a receipt in
    // progress; the ".done.json" file records a finished one.
    fs::path sidecar(const std::string& suffix = ".json") const {
        return engine->partials() / (id.upperText() + suffix);
    }
    std::string content() const { return std::string(data.begin(), data.end()); }
};

TEST_F(RemoteFileTaskEngineChunksTest, PlacesAVerifiedFileAndRemembersIt) {
    start();
    sendWhole(put());
    EXPECT_EQ(link->messages().back(), (M{M::Done{id, "a.txt"}}));
    EXPECT_EQ(readText(inbox / "a.txt"), content());
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(sidecar()));
    // The record outlives the receipt's own sidecar and holds the full path, the size, the
    // modification time in milliseconds and the saved name.
    const auto done = Engine::readDoneMeta(sidecar(".done.json"), core::FileSystem::system());
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (Engine::DoneMeta{(inbox / "a.txt").string(), data.size(), 42, "a.txt"}));
    ASSERT_EQ(rig.audits.size(), 1u);
    EXPECT_EQ(rig.audits[0].outcome, RemoteFileHostAuditEvent::Outcome::ok);
    EXPECT_EQ(rig.audits[0].path, (inbox / "a.txt").string());
    EXPECT_EQ(rig.audits[0].byteCount, std::optional<std::uint64_t>(data.size()));

    // This put has a new task id but the same file id. The answer is Done with the saved name, not
    // another Accept, and the test sends no bytes for it.
    deliver(M{M::Put{put()}});
    EXPECT_EQ(link->messages().back(), (M{M::Done{id, "a.txt"}}));
}

TEST_F(RemoteFileTaskEngineChunksTest, BadChunksAndEndsFailTheReceiptAndDeleteItsData) {
    struct Row {
        std::string name;
        std::function<void(RemoteFileTaskEngineChunksTest&)> feed;
        Failure reason;
    };
    // The first four rows break the byte count, the last one the content. "overlap and beyond"
    // repeats bytes 50 to 99 and brings 100 to 149 as new, which is an error, unlike a chunk that
    // lies wholly within what has arrived.
    const std::vector<Row> rows{
        {"gap", [](auto& t) { t.chunk(0, 100), t.chunk(200, 300); }, Failure::protocolError()},
        {"overlap and beyond", [](auto& t) { t.chunk(0, 100), t.chunk(50, 150); }, Failure::protocolError()},
        {"end beyond the size",
         [](auto& t) {
             // The put was made before this line, so 20'000 bytes are announced and 20'001 sent:
             // the second frame runs from 16'384 to 20'001, one byte past the end.
             t.data.push_back(1);
             t.chunk(0, t.data.size());
         },
         Failure::protocolError()},
        {"end of file short of the size",
         [](auto& t) {
             // The digest is right for the whole file, but 100 of 20'000 bytes have come. The
             // expected reason is the missing length, not a hash mismatch.
             t.chunk(0, 100);
             t.deliver(M{M::Eof{t.id, digestOf(t.data)}});
         },
         Failure::protocolError()},
        {"another file's digest",
         [](auto& t) {
             // All the announced bytes arrive, so the digest is the one thing left to be wrong.
             t.chunk(0, t.data.size());
             t.deliver(M{M::Eof{t.id, digestOf(pattern(20'001))}});
         },
         Failure::hashMismatch()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        rig.audits.clear();
        // The row that sends one byte too many lengthens `data`, so it is restored before put()
        // reads its size.
        data = pattern(20'000);
        start();
        const auto p = put();
        deliver(M{M::Put{p}});
        // Shows that the sidecar exists from the acceptance on; without this, its absence further
        // down would not prove a deletion.
        ASSERT_TRUE(fs::exists(sidecar()));
        row.feed(*this);
        EXPECT_EQ(link->messages().back(), (M{M::Failed{id, row.reason}}));
        EXPECT_FALSE(receiving());
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_FALSE(fs::exists(sidecar()));
        ASSERT_EQ(rig.audits.size(), 1u);
        EXPECT_EQ(rig.audits[0].outcome, RemoteFileHostAuditEvent::Outcome::failed);
        // The audit carries the announced size, not the bytes received: the "gap" row reports
        // 20'000 although only the first 100 bytes fitted.
        EXPECT_EQ(rig.audits[0].byteCount, std::optional<std::uint64_t>(20'000));
        EXPECT_EQ(rig.audits[0].reason, std::optional<std::string>(row.reason.rawValue));
        // The next row puts a new engine on the same folders and id, so this one has to be
        // finished first.
        rig.run(engine->close());
    }
}

// The wire refuses a digest in upper case, so such an end never reaches the receipt, which goes on.
TEST_F(RemoteFileTaskEngineChunksTest, AnEndWithAnUpperCaseDigestNeverArrives) {
    start();
    deliver(M{M::Put{put()}});
    chunk(0, data.size());
    std::string upper = digestOf(data);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The frame is put together by hand, as the byte 0x01 followed by JSON text, so that the
    // upper-case digest reaches the engine's own decoding.
    const std::string json = R"({"id":")" + id.upperText() + R"(","sha256":")" + upper + R"(","type":"eof"})";
    testing::Frame frame{0x01};
    frame.insert(frame.end(), json.begin(), json.end());
    engine->receive(frame);
    rig.clock.runUntilIdle();
    // The last message is still the acceptance and no audit was written, so the receipt has
    // neither ended nor failed. The proper end below can then complete it.
    EXPECT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));
    EXPECT_TRUE(rig.audits.empty());
    deliver(M{M::Eof{id, digestOf(data)}});
    EXPECT_EQ(link->messages().back(), (M{M::Done{id, "a.txt"}}));
}

TEST_F(RemoteFileTaskEngineChunksTest, ARepeatedChunkIsIgnoredAndTheReceiptGoesOn) {
    start();
    deliver(M{M::Put{put()}});
    chunk(0, 16'384);
    // Neither this repeat nor the piece from 100 to 200 reaches past the 16'384 bytes already in.
    // The receipt must not count them again, or the chunk that follows would no longer fit at
    // offset 16'384.
    chunk(0, 16'384);
    chunk(100, 200);
    chunk(16'384, data.size());
    deliver(M{M::Eof{id, digestOf(data)}});
    EXPECT_EQ(link->messages().back(), (M{M::Done{id, "a.txt"}}));
    EXPECT_EQ(readText(inbox / "a.txt"), content());
}

TEST_F(RemoteFileTaskEngineChunksTest, FileSystemFaultsAreReportedByTheirKind) {
    struct Row {
        std::string name;
        core::FileOperation operation;
        int error;
        Failure reason;
    };
    const std::vector<Row> rows{
        {"full disk", core::FileOperation::write, ENOSPC, Failure::diskFull()},
        {"write error", core::FileOperation::write, EIO, Failure::ioError()},
        {"rename refused", core::FileOperation::renameAt, EACCES, Failure::permissionDenied()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FaultInjectingFileSystem files;
        // The engine uses a local object here, which makes the order at the end of the loop
        // matter: close the engine, then clear the pointer, before `files` goes out of scope.
        rig.files = &files;
        link = ScriptedSender::create();
        rig.audits.clear();
        start();
        deliver(M{M::Put{put()}});
        // Occurrences are counted from the creation of `files`, so count + 1 means the next call
        // of that kind: after three writes the fourth one fails. Injecting after the put leaves
        // the calls that set up the receipt undisturbed.
        files.inject(FaultPoint{row.operation, files.count(row.operation) + 1, Fault::fail}, row.error);
        chunk(0, data.size());
        // In the two write rows the receipt has already failed by now. The late end must not add
        // another reply, since the failure has to remain the last message.
        deliver(M{M::Eof{id, digestOf(data)}});
        EXPECT_EQ(link->messages().back(), (M{M::Failed{id, row.reason}}));
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_FALSE(fs::exists(sidecar()));
        EXPECT_FALSE(fs::exists(inbox / "a.txt"));
        EXPECT_EQ(rig.audits.size(), 1u);
        rig.run(engine->close());
        rig.files = nullptr;
    }
}

TEST_F(RemoteFileTaskEngineChunksTest, PlacementFollowsTheStrategyAndNeverReplacesByAccident) {
    struct Row {
        std::string name;
        Strategy conflict;
        std::string existing;  // what is at the name before the end of file; "/" for a folder
        M reply;
        std::string atName;  // what the name then holds; "/" for a folder
    };
    const std::string bytes = content();
    const std::vector<Row> rows{
        {"keepBoth onto a taken name", Strategy::keepBoth, "old", M{M::Done{id, "a (2).txt"}}, "old"},
        {"skip onto a name taken meanwhile", Strategy::skip, "old", M{M::Failed{id, Failure::exists()}}, "old"},
        {"overwrite onto a file", Strategy::overwrite, "old", M{M::Done{id, "a.txt"}}, bytes},
        {"overwrite onto a folder", Strategy::overwrite, "/", M{M::Failed{id, Failure::exists()}}, "/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        start();
        // The name is still free at this point, so all strategies are accepted, even skip. The
        // conflict is created after the bytes have arrived, and has to be noticed at the end of
        // the file.
        deliver(M{M::Put{put(row.conflict)}});
        ASSERT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));
        chunk(0, data.size());
        if (row.existing == "/") {
            fs::create_directory(inbox / "a.txt");
        } else {
            writeText(inbox / "a.txt", row.existing);
        }
        deliver(M{M::Eof{id, digestOf(data)}});
        EXPECT_EQ(link->messages().back(), row.reply);
        if (row.atName == "/") {
            EXPECT_TRUE(fs::is_directory(inbox / "a.txt"));
        } else {
            EXPECT_EQ(readText(inbox / "a.txt"), row.atName);
        }
        // Wherever the reply says the file was saved, it must hold the sent bytes: "a (2).txt"
        // under keepBoth, "a.txt" itself under overwrite.
        if (const auto* done = std::get_if<M::Done>(&row.reply.value)) {
            EXPECT_EQ(readText(inbox / done->savedName), content());
        }
        EXPECT_FALSE(fs::exists(part()));
        rig.run(engine->close());
        fs::remove_all(inbox);
        fs::create_directories(inbox);
        // All rows share one id. A record left behind would have the next put answered with Done
        // instead of Accept.
        fs::remove(sidecar(".done.json"));
    }
}

TEST_F(RemoteFileTaskEngineChunksTest, AFileCreatedBeforeTheRenameSurvivesUnderKeepBoth) {
    // The name is free when looked at and taken just before the move.
    CreateBeforeRename files;
    files.target = inbox / "a.txt";
    rig.files = &files;
    start();
    sendWhole(put());
    // The engine could not have seen this file when it chose the name, so the move itself has to
    // refuse to replace it. The engine then goes on to "a (2).txt".
    EXPECT_EQ(readText(inbox / "a.txt"), "theirs");
    EXPECT_EQ(link->messages().back(), (M{M::Done{id, "a (2).txt"}}));
    EXPECT_EQ(readText(inbox / "a (2).txt"), content());
    // `files` is a local while the rig belongs to the fixture and lives longer, so the engine is
    // closed and the pointer cleared before the test returns.
    rig.run(engine->close());
    rig.files = nullptr;
}

TEST_F(RemoteFileTaskEngineChunksTest, EmptyFilesAndModificationDates) {
    struct Row {
        std::int64_t modifiedMs;
        bool keepsWriteTime;
    };
    // A time of 0 stands for no date, and the file keeps the time at which it was written. Any
    // other value is applied: 1'700'000'000'000 ms becomes 1'700'000'000 s.
    for (const auto& row : std::vector<Row>{{0, true}, {1'700'000'000'000, false}}) {
        SCOPED_TRACE(row.modifiedMs);
        link = ScriptedSender::create();
        data.clear();
        start();
        // Five seconds of slack allow for file times that are coarser than, or slightly behind,
        // the system clock.
        const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
        deliver(M{M::Put{put(Strategy::keepBoth, "e.bin", row.modifiedMs)}});
        ASSERT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));
        // An empty file has no chunks: the end follows the acceptance directly and carries the
        // digest of zero bytes.
        deliver(M{M::Eof{id, digestOf({})}});
        EXPECT_EQ(link->messages().back(), (M{M::Done{id, "e.bin"}}));
        // The struct keyword is required because stat names both a type and a function.
        struct ::stat facts {};
        ASSERT_EQ(::stat((inbox / "e.bin").c_str(), &facts), 0);
        EXPECT_EQ(facts.st_size, 0);
        if (row.keepsWriteTime) {
            EXPECT_GE(facts.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
        } else {
            EXPECT_EQ(facts.st_mtim.tv_sec, 1'700'000'000);  // 2023-11-14T22:13:20Z
        }
        rig.run(engine->close());
        fs::remove(inbox / "e.bin");
        fs::remove(sidecar(".done.json"));
    }
}

// A controller downloading from a scripted host runs the same receipt: the same failure, sent to the host
// and ending the file, and no audit.
TEST_F(RemoteFileTaskEngineChunksTest, TheControllerFailsTheSameWayWithoutAudits) {
    start(RemoteFileTaskRole::controller);
    RemoteFileTask t;
    t.id = core::Uuid::random();
    t.direction = RemoteFileTaskDirection::download;
    t.name = "a.txt";
    t.source = {RemoteFileSide::remote, "/r/a.txt"};
    t.destination = {RemoteFileSide::local, inbox.string()};
    // The file carries the fixture's `id`, size and date, so that put(), chunk() and the path
    // helpers fit this download too.
    t.files = {RemoteFileTaskFile{id, {"a.txt"}, false, "/r/a.txt", data.size(), 42, 0, {}}};
    Engine::recount(t);
    rig.restore(engine, {t}, true);
    ASSERT_TRUE(std::holds_alternative<M::Get>(link->messages().back().value));
    auto announced = put();
    // The host's put has to name the controller's own task. It gives no destination, because the
    // controller already knows where the file goes.
    announced.task = t.id;
    announced.dest.reset();
    deliver(M{M::Put{announced}});
    ASSERT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));
    chunk(0, 100);
    chunk(200, 300);
    // The failure need not be the last message here, so the whole list is searched.
    const auto sent = link->messages();
    EXPECT_NE(std::find(sent.begin(), sent.end(), M{M::Failed{id, Failure::protocolError()}}), sent.end());
    const auto ended = rig.task(engine, t.id);
    EXPECT_EQ(ended->files.at(0).state, RemoteFileTaskFileState::failed(Failure::protocolError()));
    EXPECT_EQ(ended->state, RemoteFileTaskState::failed(Failure::protocolError()));
    EXPECT_TRUE(rig.audits.empty());
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(sidecar()));
}

TEST_F(RemoteFileTaskEngineChunksTest, TheFileIsOnDiskBeforeAnythingSaysItExists) {
    FaultInjectingFileSystem counting;
    rig.files = &counting;
    start();
    deliver(M{M::Put{put()}});
    // Taken after the put, so the calls that set up the receipt stay out of the order checks and
    // the crash points.
    const std::size_t receiptStart = counting.calls().size();
    chunk(0, data.size());
    deliver(M{M::Eof{id, digestOf(data)}});
    ASSERT_EQ(link->messages().back(), (M{M::Done{id, "a.txt"}}));
    // Copied before close(), so calls made while closing are not taken for part of the receipt.
    const auto calls = counting.calls();
    rig.run(engine->close());
    rig.files = nullptr;

    // The recorded subjects are compared as text, so any link in the path of the home folder has
    // to be resolved first.
    const std::string folder = fs::canonical(inbox).string();
    // Gives calls.size() when nothing matches. A missing step then fails the strict comparisons
    // below, because the next search starts at the end and finds the same index.
    auto firstFrom = [&](std::size_t from, auto matches) {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (matches(calls[i])) return i;
        return calls.size();
    };
    using Op = core::FileOperation;
    const auto fileSync = firstFrom(receiptStart, [&](const auto& c) {
        return c.operation == Op::fsync && c.subject == folder + "/" + Engine::partialFileName(id);
    });
    const auto renamed = firstFrom(fileSync, [&](const auto& c) {
        return c.operation == Op::renameAt && c.subject == folder + "/a.txt";
    });
    // A rename lasts through a crash once the folder is synced too, so this sync has to come
    // before anything that reports the file.
    const auto folderSync =
        firstFrom(renamed, [&](const auto& c) { return c.operation == Op::fsync && c.subject == folder; });
    // Searched from the start of the receipt and not from the folder's sync, so that a record
    // opened too early is found and fails the order check.
    const auto record = firstFrom(receiptStart, [&](const auto& c) {
        return c.operation == Op::open && c.subject.find(".done.json") != std::string::npos;
    });
    EXPECT_LT(fileSync, renamed);
    EXPECT_LT(renamed, folderSync);
    EXPECT_LT(folderSync, record);
    // Without this line a record that was never opened would pass, since its index calls.size() is
    // greater than that of the folder's sync.
    EXPECT_LT(record, calls.size());

    // A crash at each call of the receipt: whatever says the file is there, the file is whole.
    std::vector<FaultPoint> points;
    for (std::size_t i = receiptStart; i < calls.size(); ++i) {
        // Turns an index into the nth call of its kind, counted from the very first call as the
        // injection expects. With write, fsync, write, the third call becomes the second write.
        const auto occurrence = std::count_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                              [&](const auto& c) { return c.operation == calls[i].operation; });
        points.push_back({calls[i].operation, static_cast<int>(occurrence), Fault::crash});
    }
    for (const auto& point : points) {
        SCOPED_TRACE(std::to_string(static_cast<int>(point.operation)) + "#" + std::to_string(point.occurrence));
        fs::remove_all(inbox);
        fs::create_directories(inbox);
        // A done record from the previous pass would answer the put at once, and would also be
        // read as this pass's own.
        if (engine) fs::remove_all(engine->partials());
        FaultInjectingFileSystem files;
        rig.files = &files;
        link = ScriptedSender::create();
        start();
        deliver(M{M::Put{put()}});
        files.inject(point);
        chunk(0, data.size());
        deliver(M{M::Eof{id, digestOf(data)}});
        const bool told = link->messages().back() == M{M::Done{id, "a.txt"}};
        // Read with the system's own calls, because `files` has had a crash injected.
        const bool recorded = Engine::readDoneMeta(sidecar(".done.json"), core::FileSystem::system()).has_value();
        // The check goes one way. A crash may leave no file or a partial one as long as nothing
        // claims the file is there; once the reply or the record does, the content must be
        // complete.
        if (told || recorded) {
            EXPECT_EQ(readText(inbox / "a.txt"), content());
        }
        rig.run(engine->close());
        rig.files = nullptr;
    }
}

TEST_F(RemoteFileTaskEngineChunksTest, AFolderSwappedUnderTheReceiptTakesNothing) {
    // The partial's folder is moved away and a link to another folder put in its place before the end.
    const fs::path elsewhere = rig.home.path() / "elsewhere";
    const fs::path moved = rig.home.path() / "moved";
    fs::create_directories(elsewhere);
    start();
    deliver(M{M::Put{put()}});
    ASSERT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));
    chunk(0, data.size());
    // The partial file travels along with the folder, while the path `inbox` now leads through the
    // link to another place.
    fs::rename(inbox, moved);
    fs::create_directory_symlink(elsewhere, inbox);
    deliver(M{M::Eof{id, digestOf(data)}});
    EXPECT_EQ(link->messages().back(), (M{M::Failed{id, Failure::forbidden()}}));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // The partial was deleted from the folder it had moved with. A deletion by the old path would
    // have looked in `elsewhere` and left it here.
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_FALSE(fs::exists(sidecar(".done.json")));
}

TEST(RemoteFileTaskEngineStalledDiskTest, AStalledWriteDelaysNeitherACancelNorAReply) {
    // Made before the rig, so it outlives the rig's runtime, which joins the blocking thread whose write may
    // still be inside it.
    FaultInjectingFileSystem files;
    testing::FileTaskEngineRig rig(2);  // one blocking thread stalls, the other stays free
    const fs::path inbox = rig.home.path() / "Downloads";
    fs::create_directories(inbox);
    rig.fileSystem->onReceiveDirectory = [inbox](const std::optional<std::string>&, const std::vector<std::string>&) {
        return inbox;
    };
    rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>& names) { return names; };
    rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stalled{false};
    std::atomic<bool> resumed{false};
    // A write to the partial file hangs until the test lets it go (bounded, so a regression fails, not hangs).
    files.before(core::FileOperation::write, [&](const std::string& subject) {
        // Other writes, such as those for the sidecar, pass, so the put can still be accepted.
        if (subject.find(".lumorra-") == std::string::npos) return;
        stalled = true;
        released.wait_for(std::chrono::seconds(20));
        resumed = true;
    });
    rig.files = &files;
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    // The blocking pool's threads bring the outcomes about; the engine's own contexts run between checks.
    auto until = [&](const std::function<bool()>& done) {
        // Each attempt first runs the engine's queued work and then looks, because results from
        // the blocking threads become visible only after that work has run.
        return lumorra::testing::eventually([&] {
            rig.clock.runUntilIdle();
            return done();
        });
    };
    // Replies may arrive in varying order, so the whole list is searched instead of its last
    // entry.
    auto sent = [&](const M& message) {
        const auto all = link->messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    };
    const core::Uuid id = core::Uuid::random();
    const auto data = pattern(1000);
    engine->receive(RemoteFileFrameCodec::encode(M{M::Put{RemoteFilePut{
        id, core::Uuid::random(), std::string("/dest"), {"a.txt"}, false, data.size(), 42, Strategy::keepBoth}}}));
    ASSERT_TRUE(until([&] { return sent(M{M::Accept{id, 0}}); }));
    engine->receive(RemoteFileFrameCodec::encodeChunk(id, 0, data));
    // Waits for the write to be really stuck; before this point the following checks would prove
    // nothing about a stalled disk.
    ASSERT_TRUE(until([&] { return stalled.load(); }));

    const core::Uuid request = core::Uuid::random();
    engine->receive(RemoteFileFrameCodec::encode(M{M::Exists{request, "/dest", {"b.txt"}}}));
    EXPECT_TRUE(until([&] { return sent(M{M::ExistsResult{request, {"b.txt"}}}); }));
    engine->receive(RemoteFileFrameCodec::encode(M{M::Cancel{id}}));
    // Without its receipt the id's chunk goes on to the version-1 engine.
    const std::vector<std::uint8_t> probe{0};
    // The version-1 engine has received nothing so far, so a count of one means this chunk was
    // passed on, which happens when the receipt is gone.
    engine->receive(RemoteFileFrameCodec::encodeChunk(id, 1'000'000, probe));
    EXPECT_TRUE(until([&] { return rig.legacy->received().size() == 1; }));
    EXPECT_FALSE(resumed.load());  // all of it while the write was still held

    release.set_value();
    // Setting `resumed` is the hook's last step. Waiting for it ensures that the hook is done with
    // these locals, which are destroyed before the rig and its threads.
    EXPECT_TRUE(until([&] { return resumed.load(); }));
    rig.run(engine->close());
    engine.reset();
}

// What waits for the disk is capped over all receipts together. A receipt whose chunk would pass the
// cap fails "busy" with its partial data kept for a resume; the others go on.
TEST(RemoteFileTaskEngineHeldBytesTest, AReceiptPastTheCapFailsBusyAndKeepsItsPartial) {
    // Made before the rig, so it outlives the rig's runtime, which joins the blocking thread whose write may
    // still be inside it.
    FaultInjectingFileSystem files;
    testing::FileTaskEngineRig rig(2);  // one blocking thread stalls, the other stays free
    const fs::path inbox = rig.home.path() / "Downloads";
    fs::create_directories(inbox);
    rig.fileSystem->onReceiveDirectory = [inbox](const std::optional<std::string>&, const std::vector<std::string>&) {
        return inbox;
    };
    rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    constexpr std::size_t kChunk = 16'384;
    constexpr std::size_t kCap = RemoteFileTransferLimits::maximumHeldIncomingBytes;
    const core::Uuid slow = core::Uuid::random();
    const core::Uuid quick = core::Uuid::random();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stalled{false};
    // The slow receipt's disk takes nothing until the test lets it (bounded, so a regression fails, not hangs).
    files.before(core::FileOperation::write, [&](const std::string& subject) {
        if (subject.find(Engine::partialFileName(slow)) == std::string::npos) return;
        stalled = true;
        released.wait_for(std::chrono::seconds(20));
    });
    rig.files = &files;
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    auto until = [&](const std::function<bool()>& done) {
        return lumorra::testing::eventually([&] {
            rig.clock.runUntilIdle();
            return done();
        });
    };
    auto sent = [&](const M& message) {
        const auto all = link->messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    };
    const auto quickData = pattern(40'000);
    // Four chunks larger than the cap, so the chunks below stay within the announced size and
    // cannot fail for running past the end.
    const RemoteFilePut slowPut{slow, core::Uuid::random(), std::string("/dest"), {"slow.bin"}, false,
                                kCap + 4 * kChunk, 0, Strategy::keepBoth};
    const RemoteFilePut quickPut{quick, core::Uuid::random(), std::string("/dest"), {"quick.bin"}, false,
                                 quickData.size(), 0, Strategy::keepBoth};
    engine->receive(RemoteFileFrameCodec::encode(M{M::Put{slowPut}}));
    engine->receive(RemoteFileFrameCodec::encode(M{M::Put{quickPut}}));
    ASSERT_TRUE(until([&] { return sent(M{M::Accept{slow, 0}}) && sent(M{M::Accept{quick, 0}}); }));

    // The first chunk's write stalls; the cap's worth behind it waits in memory, and one more is too many.
    const std::vector<std::uint8_t> payload(kChunk, 0x5a);
    // Runs kCap / kChunk + 1 times: with a cap of four chunks it would send five. That is one
    // chunk over the cap, counting the one whose write is stalled.
    for (std::size_t i = 0; i <= kCap / kChunk; ++i) {
        engine->receive(RemoteFileFrameCodec::encodeChunk(slow, i * kChunk, payload));
        rig.clock.runUntilIdle();  // taken from the inbox before the next comes
    }
    ASSERT_TRUE(until([&] { return sent(M{M::Failed{slow, Failure::busy()}}); }));
    EXPECT_TRUE(stalled.load());

    // The other receipt goes on meanwhile.
    for (std::size_t at = 0; at < quickData.size(); at += kChunk)
        engine->receive(RemoteFileFrameCodec::encodeChunk(
            quick, at, std::span(quickData.data() + at, std::min(kChunk, quickData.size() - at))));
    engine->receive(RemoteFileFrameCodec::encode(M{M::Eof{quick, digestOf(quickData)}}));
    ASSERT_TRUE(until([&] { return sent(M{M::Done{quick, "quick.bin"}}); }));
    EXPECT_EQ(readText(inbox / "quick.bin"), std::string(quickData.begin(), quickData.end()));

    // The busy receipt's audit, and its partial data: what reached the disk, ready for a resume.
    ASSERT_FALSE(rig.audits.empty());
    EXPECT_EQ(rig.audits.front().outcome, RemoteFileHostAuditEvent::Outcome::failed);
    EXPECT_EQ(rig.audits.front().reason, std::optional<std::string>("busy"));
    release.set_value();
    const fs::path part = inbox / Engine::partialFileName(slow);
    // The stalled write completes, and the chunks that waited behind it are dropped, which leaves
    // exactly 16'384 bytes. The existence check goes first because file_size throws for a missing
    // file.
    ASSERT_TRUE(until([&] { return fs::exists(part) && fs::file_size(part) == kChunk; }));
    EXPECT_TRUE(fs::exists(engine->partials() / (slow.upperText() + ".json")));
    // The same put again is accepted at 16'384, the length of the partial, so the sender can go on
    // from there.
    engine->receive(RemoteFileFrameCodec::encode(M{M::Put{slowPut}}));
    EXPECT_TRUE(until([&] { return sent(M{M::Accept{slow, kChunk}}); }));
    rig.run(engine->close());
    engine.reset();
}

// Frames that came faster than the strand takes them count as held too.
TEST(RemoteFileTaskEngineHeldBytesTest, AFloodStillInTheInboxCountsAgainstTheCap) {
    testing::FileTaskEngineRig rig;
    const fs::path inbox = rig.home.path() / "Downloads";
    fs::create_directories(inbox);
    rig.fileSystem->onReceiveDirectory = [inbox](const std::optional<std::string>&, const std::vector<std::string>&) {
        return inbox;
    };
    rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    constexpr std::size_t kChunk = 16'384;
    constexpr std::size_t kCap = RemoteFileTransferLimits::maximumHeldIncomingBytes;
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    const core::Uuid id = core::Uuid::random();
    // The announced size equals the flood below to the byte, so no chunk lies beyond the end and
    // the cap is the only limit crossed.
    engine->receive(RemoteFileFrameCodec::encode(M{M::Put{RemoteFilePut{
        id, core::Uuid::random(), std::string("/dest"), {"flood.bin"}, false, kCap + kChunk, 0, Strategy::keepBoth}}}));
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        rig.clock.runUntilIdle();
        return !link->messages().empty();
    }));
    ASSERT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));

    const std::vector<std::uint8_t> payload(kChunk, 0x5a);
    // The clock is not run between frames, unlike in the test above. By the time the first chunk
    // is handled, the whole flood already counts as held.
    for (std::size_t i = 0; i <= kCap / kChunk; ++i)
        engine->receive(RemoteFileFrameCodec::encodeChunk(id, i * kChunk, payload));
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        rig.clock.runUntilIdle();
        return link->messages().back() == M{M::Failed{id, Failure::busy()}};
    }));
    // Refused at its first chunk: nothing of it was taken.
    EXPECT_EQ(fs::file_size(inbox / Engine::partialFileName(id)), 0u);
    rig.run(engine->close());
}

}  // namespace
}  // namespace lumorra::protocol
