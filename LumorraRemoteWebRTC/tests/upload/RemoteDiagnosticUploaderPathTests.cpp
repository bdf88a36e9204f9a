// The path-artifact half of the diagnostic uploader: chunk files in a temporary folder, a manual clock,
// a scripted host transport and, for the controller role, a TLS loopback server.
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Uploader = RemoteDiagnosticUploader;
using Fields = std::map<std::string, std::string>;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;

// 527 s after the createdAt that chunkOf gives its chunks.
constexpr std::chrono::seconds kWall{1'772'356'527};
const std::string kOwner = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";
const std::string kOtherOwner = "0b9d3c2e-1f4a-4b5c-8d6e-7f8091a2b3c4";
const std::string kServiceHost = "api.lumorra.test";
const std::string kNode(64, 'n');

// The prefix has 24 characters and the padded number 12, so with the closing zero byte the 37-byte
// buffer is exactly full. The letters in the prefix matter to the upper-case test, which needs an
// id that changes with case.
std::string sessionNumber(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "0f5c2a9e-58b1-4c37-9d0a-%012d", n);
    return text;
}
const std::string kA = sessionNumber(1);
const std::string kB = sessionNumber(2);
const std::string kC = sessionNumber(3);

// A bare chunk unless changed: no clock, no parent, no events, not terminal.
RemotePathChunk chunkOf(const std::string& session, std::int64_t index, std::string epoch = "") {
    // With no epoch given, two calls for the same session and index make different chunks with
    // different file names. A test that wants to rebuild a chunk or its name later has to pass one
    // epoch to both calls.
    RemotePathChunk chunk;
    chunk.sessionID = session;
    chunk.epoch = epoch.empty() ? core::Uuid::random().lowerText() : std::move(epoch);
    chunk.role = "host";
    chunk.index = index;
    chunk.createdAt = 1'772'356'000;
    return chunk;
}

std::string fileNameOf(const RemotePathChunk& chunk) {
    return chunk.sessionID + "-" + chunk.epoch + "-" + std::to_string(chunk.index) + ".json";
}

void writeText(const fs::path& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // uploader can read the whole text right after.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string textOf(const fs::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    // When contentOf gives nothing, the result is an empty string, so a caller cannot tell that
    // from an empty file.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

RemotePathArtifactReceipt acceptedReceipt(const RemotePathChunk& chunk) {
    // Echoes the chunk's epoch and index with ok set, which the uploader takes as acceptance.
    // Tests build their refused receipts from this one by changing a field.
    return {.clock = std::nullopt, .ok = true, .epoch = chunk.epoch, .index = chunk.index};
}

const lumorra::testing::CertificateChain& chain() {
    // Built once, on first use. The client's pins and the server's certificates must come from the
    // same chain, so both sides ask here instead of making their own.
    static const auto c = lumorra::testing::makeCertificateChain(kServiceHost);
    return c;
}

// The arguments of one host path send, noted when the send begins, so a send that is still held or
// later throws is counted too.
struct PathSent {
    std::string session;
    std::string owner;
    RemotePathChunk chunk;
};

// Surrounds one uploader with a temporary folder, a manual clock and a scripted host transport.
// Tests write chunk files, let a run happen, then look at three results: what was sent, which
// files are left, and what was booked in the retry state and the journal. Time moves when a test
// advances the clock, so due times can be compared exactly.
class RemoteDiagnosticUploaderPathTest : public ::testing::Test {
protected:
    RemoteDiagnosticUploaderPathTest() {
        clock.setWall(core::WallPoint{kWall});
        clock.attach(io);
        fs::create_directories(chunks);
        // create_directories also made this parent folder, with a mode that depends on the umask.
        // Both folders are set to owner-only access here so that the tests do not vary with the
        // machine's umask.
        fs::permissions(directory, fs::perms::owner_all);
        fs::permissions(chunks, fs::perms::owner_all);
    }

    std::shared_ptr<Uploader> make(Uploader::Role role, std::string baseURL = "https://api.lumorra.test/") {
        return Uploader::create(io.get_executor(), role, std::move(baseURL), directory, journal, *session, gate, {}, clock,
                                bundle, trace, lumorra::testing::pathsIn(home), files);
    }

    void runUntil(const std::function<bool()>& done) {
        lumorra::testing::runUntil(io, done);
        // The condition can become true in the middle of a chain of handlers. Running the rest of
        // the ready work lets the asserts see a settled state.
        clock.runUntilIdle();
    }

    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        // Suits operations that finish without time passing. A send held by `hold` needs the clock
        // advanced first, which is why boundHost waits on a condition of its own.
        runUntil([&] { return task.done(); });
        return task;
    }

    // Starts a host uploader: its path loop runs once at once. Without `withPathUpload` it has no
    // host transport of chunks.
    void startHost(Uploader& uploader, bool withPathUpload = true) {
        // The count goes up and onScope runs before the owner is returned, so a change of owner
        // made at call 2 is already in the answer to call 2.
        Uploader::OwnerScope scope = [this]() -> core::asio::awaitable<std::string> {
            ++scopeCalls;
            if (onScope) onScope(scopeCalls);
            co_return owner;
        };
        // Answers batches with an empty list and records nothing, so pathSent counts path chunks
        // alone.
        Uploader::HostUpload upload = [](std::string, std::string,
                                         RemoteDiagnosticBatch) -> core::asio::awaitable<std::vector<std::string>> {
            co_return std::vector<std::string>{};
        };
        Uploader::HostPathUpload pathUpload = [this](std::string s, std::string o,
                                                     RemotePathChunk c) -> core::asio::awaitable<RemotePathArtifactReceipt> {
            pathSent.push_back({s, o, c});
            // The wait is on the manual clock, so a held send stays open until the test advances
            // the time or the uploader cancels it, and its round trip is exactly `hold`.
            if (hold > 0s) {
                const core::Timer timer(clock, core::TimeBase::uptime);
                co_await timer.wait(hold);
            }
            // Runs after the send was recorded and the wait is over. It may throw, which plays a
            // transport failure.
            co_return answer(c);
        };
        run(uploader.startHost(scope, upload, withPathUpload ? pathUpload : nullptr));
    }

    // A started host uploader with `bound` bound to kOwner after its start, and one path run begun
    // with the credential calls counted from 1: finished, or (with `hold`) waiting in its first send.
    std::shared_ptr<Uploader> boundHost(const std::vector<std::string>& bound = {kA}, bool withPathUpload = true) {
        auto uploader = make(Uploader::Role::host);
        // Starting before anything is bound leaves the loop's immediate run with nothing to send.
        // The run begun below is then the first that can find chunks.
        startHost(*uploader, withPathUpload);
        for (const auto& s : bound) run(uploader->bind(s, kOwner));
        // The loop's first run may have asked for the owner already. Without this reset the call
        // numbers used by onScope would not match the steps of the run below.
        scopeCalls = 0;
        const std::size_t before = pathSent.size();
        // Kept in a member because with `hold` the run is still open when this method returns, and
        // the test waits for its end later.
        pathRun.emplace(io.get_executor(), uploader->uploadPathArtifacts());
        runUntil([&] { return pathRun->done() || (hold > 0s && pathSent.size() > before); });
        return uploader;
    }

    fs::path writeChunk(const RemotePathChunk& chunk, std::size_t paddedTo = 0) {
        std::string text = chunk.encode();
        // Trailing spaces are JSON whitespace, so the padded file decodes to the same chunk and
        // differs in size alone. A paddedTo at or below the encoded size changes nothing.
        if (text.size() < paddedTo) text.resize(paddedTo, ' ');
        const fs::path path = chunks / fileNameOf(chunk);
        writeText(path, text);
        return path;
    }

    RemotePathUploadRetry retryOf(Uploader& uploader) { return run(uploader.pathRetry()).value(); }

    std::vector<WebRTCIceDiagnosticEntry> records() const {
        std::vector<WebRTCIceDiagnosticEntry> found;
        // Keeps the entries about artifact uploads and drops other kinds, so an empty result means
        // that no upload failure was booked.
        for (auto& entry : decodeJournalLines(textOf(journal)))
            if (entry.record.kind == "artifactUpload") found.push_back(std::move(entry));
        return found;
    }

    // Seconds as a double, the unit in which the retry state holds its due times and pauseUntil,
    // so a test can expect t + 5 directly.
    double uptime() const { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); }

    std::vector<std::string> chunkFiles() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(chunks)) names.push_back(item.path().filename().string());
        // A directory iterator gives no fixed order, so names are sorted to be comparable with a
        // sorted list of expected names.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The cases of a table share one fixture, and files, records or sends left by one case would
    // be counted in the next. The clock keeps running, which is why cases read uptime() afresh.
    // owner, answer, hold and onScope also keep their values, so a case that depends on them has
    // to set them itself.
    void resetCase() {
        fs::remove_all(chunks);
        fs::create_directories(chunks);
        fs::permissions(chunks, fs::perms::owner_all);
        fs::remove(journal);
        fs::remove(trace.path());
        fs::remove(directory / "host.json");
        fs::remove(directory / "controller.json");
        pathSent.clear();
        scopeCalls = 0;
    }

    // Declared first because the trace and the paths below are built from it, and members are
    // initialised in order of declaration.
    lumorra::testing::TemporaryHome home;
    // Before the clock: waits still pending on the clock at the end hold this context's executors.
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    const WebRTCDiag trace{lumorra::testing::pathsIn(home), clock};
    const fs::path directory = home.path() / "upload";
    const fs::path chunks = directory / "path-artifacts";
    const fs::path journal = home.path() / "journal.jsonl";
    // Held by pointer so that a derived fixture can put in its own client. make() passes on
    // *session, so a replacement has to happen before the first uploader is made.
    std::unique_ptr<core::HttpClient> session = std::make_unique<core::HttpClient>(core::HttpClient::Options{});
    // A lease taken from it stands for running media until it is ended or destroyed.
    RemoteMediaActivity gate;
    lumorra::testing::FixedMainBundle bundle;
    lumorra::testing::FaultInjectingFileSystem files;

    // Read afresh at each scope or credential call, so assigning it in the middle of a run plays a
    // change of owner.
    std::string owner = kOwner;
    int scopeCalls = 0;
    std::function<void(int)> onScope;
    core::Duration hold{0};
    std::vector<PathSent> pathSent;
    std::optional<TestTask<void>> pathRun;
    std::function<RemotePathArtifactReceipt(const RemotePathChunk&)> answer = acceptedReceipt;
};

// Of three bindings only kA's counts: kB's is 86,401 s old, one second past a day, and kC's
// belongs to another owner. Five chunks are due for kA, so the first run takes indexes 1 to 4 and
// the run two seconds later takes 5.
TEST_F(RemoteDiagnosticUploaderPathTest, ARunSendsDueChunksOfTheOwnersFreshBindingsFourAtATime) {
    auto uploader = make(Uploader::Role::host);
    run(uploader->bind(kB, kOwner));
    clock.setWall(core::WallPoint{kWall + 86'401s});  // kB's binding is now more than a day old
    run(uploader->bind(kA, kOwner));
    run(uploader->bind(kC, kOtherOwner));
    const std::string epoch = core::Uuid::random().lowerText();
    for (int index = 1; index <= 5; ++index) writeChunk(chunkOf(kA, index, epoch));
    // Names a run must pass over: an extension in capitals, a .tmp file, a name without epoch and
    // index, and chunks of the stale and the foreign binding.
    const std::vector<std::string> untouched{kA + "-" + epoch + "-9.JSON", kA + "-" + epoch + "-9.tmp", kA + "-notes.txt",
                                             fileNameOf(chunkOf(kB, 1)), fileNameOf(chunkOf(kC, 1))};
    // Each gets the content of a valid chunk of kA, so it can be left out because of its name and
    // not because it fails to decode.
    for (const std::string& name : untouched) writeText(chunks / name, chunkOf(kA, 9, epoch).encode());

    startHost(*uploader);
    ASSERT_EQ(pathSent.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pathSent[i].session, kA);
        EXPECT_EQ(pathSent[i].owner, kOwner);
        EXPECT_EQ(pathSent[i].chunk, chunkOf(kA, i + 1, epoch));
    }
    std::vector<std::string> left = untouched;
    // The shared epoch makes this the same name that writeChunk used for the fifth chunk.
    left.push_back(fileNameOf(chunkOf(kA, 5, epoch)));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(chunkFiles(), left);

    clock.advance(2s);  // the loop's following run takes the fifth
    ASSERT_EQ(pathSent.size(), 5u);
    EXPECT_EQ(pathSent[4].chunk.index, 5);
    left.erase(std::find(left.begin(), left.end(), fileNameOf(chunkOf(kA, 5, epoch))));
    EXPECT_EQ(chunkFiles(), left);
    for (const std::string& name : untouched) EXPECT_EQ(textOf(chunks / name), chunkOf(kA, 9, epoch).encode()) << name;
    EXPECT_TRUE(retryOf(*uploader).entries.empty());
    // Passing over a file is not a failure: it leaves neither a retry entry nor a journal record.
    EXPECT_TRUE(records().empty());
}

// The trace names chunk files by the lower-case id; a session bound in upper case still sends them.
TEST_F(RemoteDiagnosticUploaderPathTest, ASessionBoundInUpperCaseSendsItsChunks) {
    std::string upper = kA;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id without letters would be the same in both cases, and the test would then prove
    // nothing.
    ASSERT_NE(upper, kA);
    writeChunk(chunkOf(kA, 1));
    boundHost({upper});
    ASSERT_EQ(pathSent.size(), 1u);
    // The written epoch was random, so it is taken from the sent chunk. The comparison therefore
    // covers the other fields.
    EXPECT_EQ(pathSent[0].chunk, chunkOf(kA, 1, pathSent[0].chunk.epoch));
    EXPECT_TRUE(chunkFiles().empty());
}

TEST_F(RemoteDiagnosticUploaderPathTest, TheLoopRunsAtOnceThenEveryTwoSecondsUntilStopped) {
    writeChunk(chunkOf(kA, 1));
    auto uploader = make(Uploader::Role::host);
    // Bound before the start so that the loop's immediate run already finds the first chunk.
    run(uploader->bind(kA, kOwner));
    startHost(*uploader);
    EXPECT_EQ(pathSent.size(), 1u);
    writeChunk(chunkOf(kA, 2));
    clock.advance(1s);
    EXPECT_EQ(pathSent.size(), 1u);
    clock.advance(1s);
    EXPECT_EQ(pathSent.size(), 2u);

    run(uploader->stop());
    writeChunk(chunkOf(kA, 3));
    // Long enough for five runs at two-second steps, so a loop that survived stop() would have
    // sent the third chunk.
    clock.advance(10s);
    EXPECT_EQ(pathSent.size(), 2u);
    startHost(*uploader);  // a new start runs at once again
    EXPECT_EQ(pathSent.size(), 3u);
}

// A file of a bound session that cannot be used is booked with a delay of a day and stays on disk,
// without a send. The size bound is inclusive: a file of exactly kMaximumChunkFileBytes is sent,
// and one byte more is refused.
TEST_F(RemoteDiagnosticUploaderPathTest, FileTable) {
    struct Case {
        std::string name;
        std::function<void()> write;
        bool sent;
        std::optional<Fields> booked;  // the journal record's fields
        double delay = 0;
    };
    const Fields invalidFile{{"attempt", "1"}, {"retrySeconds", "86400.0"}, {"code", "0"}, {"domain", "other"}};
    const fs::path target = home.path() / "elsewhere.json";
    const std::string targetText = chunkOf(kA, 7).encode();
    const Case cases[] = {
        {"one byte over the bound", [&] { writeChunk(chunkOf(kA, 1), Uploader::kMaximumChunkFileBytes + 1); }, false,
         invalidFile, 86'400},
        {"exactly the bound", [&] { writeChunk(chunkOf(kA, 1), Uploader::kMaximumChunkFileBytes); }, true, std::nullopt},
        {"a link named like a chunk",
         [&] {
             // The target holds a valid chunk and the link has its proper name, so the refusal can
             // come only from the file being a link.
             writeText(target, targetText);
             fs::create_symlink(target, chunks / fileNameOf(chunkOf(kA, 7)));
         },
         false, invalidFile, 86'400},
        {"a folder named like a chunk", [&] { fs::create_directory(chunks / fileNameOf(chunkOf(kA, 1))); }, false,
         invalidFile, 86'400},
        {"undecodable content", [&] { writeText(chunks / (kA + "-x-1.json"), R"({"schema":1})"); }, false, invalidFile,
         86'400},
        {"a chunk of another role",
         [&] {
             auto chunk = chunkOf(kA, 1);
             chunk.role = "controller";
             writeChunk(chunk);
         },
         false, invalidFile, 86'400},
        {"a chunk of another session inside",
         [&] { writeText(chunks / fileNameOf(chunkOf(kA, 1)), chunkOf(kC, 1).encode()); }, false, invalidFile, 86'400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        c.write();
        // Read back from the folder because the names contain random epochs that the case's lambda
        // does not hand out.
        const auto before = chunkFiles();
        // The clock stands still during boundHost, so the due time must be exactly t plus the
        // delay.
        const double t = uptime();
        auto uploader = boundHost();
        EXPECT_EQ(pathSent.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(chunkFiles().empty(), c.sent);
        const auto retry = retryOf(*uploader);
        const auto found = records();
        if (!c.booked) {
            EXPECT_TRUE(retry.entries.empty());
            EXPECT_TRUE(found.empty());
            continue;
        }
        EXPECT_EQ(chunkFiles(), before);  // left in place
        ASSERT_EQ(retry.entries.size(), 1u);
        // Retry entries are keyed by owner and file name, joined by a slash.
        EXPECT_EQ(retry.entries.begin()->first, kOwner + "/" + before.front());
        EXPECT_EQ(retry.entries.begin()->second, (RemotePathUploadRetry::Entry{1, t + c.delay}));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].record.fields, *c.booked);
        EXPECT_EQ(found[0].peer, uploader->uploadDiagnosticPeer());
        EXPECT_EQ(found[0].generation, kA);
        // http=0 marks a failure that has no HTTP status.
        EXPECT_NE(textOf(trace.path()).find("remote path upload deferred http=0 attempt=1 retrySeconds=86400\n"),
                  std::string::npos);
    }
    EXPECT_EQ(textOf(target), targetText);  // the link's target untouched
}

// With a lease held, a chunk goes out only if it is bare, meaning not terminal and within
// kMaximumBareChunkBytes. The other two wait in the folder and are sent by the loop's next run
// after the lease ends.
TEST_F(RemoteDiagnosticUploaderPathTest, WhileMediaRunsOnlyBareChunksGoAndAtOnce) {
    auto lease = gate.begin();
    const auto large = chunkOf(kA, 1);
    auto terminal = chunkOf(kA, 2);
    terminal.terminal = true;
    const auto bare = chunkOf(kA, 3);
    writeChunk(large, Uploader::kMaximumBareChunkBytes + 1);
    writeChunk(terminal);
    writeChunk(bare);
    // Guards the premise of the test: if the encoding grew past the bound, this chunk would be
    // held back as well.
    ASSERT_LE(bare.encode().size(), Uploader::kMaximumBareChunkBytes);

    auto uploader = boundHost();
    ASSERT_EQ(pathSent.size(), 1u);
    EXPECT_EQ(pathSent[0].chunk, bare);
    std::vector<std::string> kept{fileNameOf(large), fileNameOf(terminal)};
    std::sort(kept.begin(), kept.end());  // names carry a random epoch
    EXPECT_EQ(chunkFiles(), kept);
    // Waiting for media to end is not booked as a failure, so the held files have no retry delay
    // and are due as soon as the lease is gone.
    EXPECT_TRUE(retryOf(*uploader).entries.empty());
    EXPECT_TRUE(records().empty());

    lease.end();
    clock.advance(2s);
    EXPECT_EQ(pathSent.size(), 3u);
    EXPECT_TRUE(chunkFiles().empty());
}

TEST_F(RemoteDiagnosticUploaderPathTest, MediaBeginningDuringARunStopsOrDeclinesTheUploadUnbooked) {
    // A lease begun while a gated upload runs cancels it: the run ends, the file stays, nothing booked.
    auto first = chunkOf(kA, 1);
    // Terminal chunks are not bare, which makes their uploads subject to the media gate.
    first.terminal = true;
    auto second = chunkOf(kA, 2);
    second.terminal = true;
    writeChunk(first);
    writeChunk(second);
    hold = 1s;
    auto uploader = boundHost();
    ASSERT_EQ(pathSent.size(), 1u);
    auto lease = gate.begin();
    // The clock is not advanced, so the held send cannot finish by its timer. The run ends because
    // the lease cancelled it.
    runUntil([&] { return pathRun->done(); });
    EXPECT_EQ(pathSent.size(), 1u);
    EXPECT_EQ(chunkFiles().size(), 2u);
    EXPECT_TRUE(retryOf(*uploader).entries.empty());
    EXPECT_TRUE(records().empty());

    // A lease begun just before the send (at the run's second credential call): declined, counted, kept.
    lease.end();
    hold = 0s;
    // An optional lets the callback begin the lease in the middle of the run and the test drop it
    // afterwards.
    std::optional<RemoteMediaActivity::Lease> late;
    onScope = [&](int call) {
        if (call == 2) late = gate.begin();  // the first file's call before its send
    };
    scopeCalls = 0;
    run(uploader->uploadPathArtifacts());
    // Still the one send from the first half; the declined upload did not reach the transport.
    EXPECT_EQ(pathSent.size(), 1u);
    EXPECT_EQ(chunkFiles().size(), 2u);
    EXPECT_TRUE(retryOf(*uploader).entries.empty());
    EXPECT_TRUE(records().empty());

    late.reset();
    onScope = nullptr;
    run(uploader->uploadPathArtifacts());  // nothing left hanging: the next run sends both
    EXPECT_EQ(pathSent.size(), 3u);
    EXPECT_TRUE(chunkFiles().empty());
}

// A receipt's server times s2 and s3, together with the local send and receive times, give a clock
// sample that is saved as a new chunk with index 0. The rows change one condition at a time. The
// server hold s3 - s2 must fit in the one-second round trip: 0.75 s is saved, 1.5 s is not.
TEST_F(RemoteDiagnosticUploaderPathTest, ClockTable) {
    struct Case {
        std::string name;
        std::int64_t index;
        std::size_t paddedTo;  // over 4096: not bare
        bool terminal;
        bool hasClock;
        bool hasParent;
        std::string node;
        double s2;
        double s3;
        bool saved;
    };
    // One byte too large to be bare, so that the index decides in rows 20 and 21. A bare or
    // terminal chunk gives a sample at index 21 too.
    const std::size_t large = Uploader::kMaximumBareChunkBytes + 1;
    const Case cases[] = {
        {"index 20", 20, large, false, false, false, kNode, 100, 100.75, true},
        {"index 21", 21, large, false, false, false, kNode, 100, 100.75, false},
        {"index 21, bare", 21, 0, false, false, false, kNode, 100, 100.75, true},
        {"index 21, terminal", 21, large, true, false, false, kNode, 100, 100.75, true},
        {"a chunk with a clock", 20, large, false, true, false, kNode, 100, 100.75, false},
        {"a child trace's chunk", 20, large, false, false, true, kNode, 100, 100.75, false},
        {"a 63-character node", 20, large, false, false, false, std::string(63, 'n'), 100, 100.75, false},
        {"s2 after s3", 20, large, false, false, false, kNode, 100.75, 100, false},
        {"a server hold longer than the round trip", 20, large, false, false, false, kNode, 100, 101.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        auto chunk = chunkOf(kA, c.index);
        chunk.terminal = c.terminal;
        if (c.hasClock) chunk.clock = RemotePathClock{1, 2, 1, 1, kNode, chunk.epoch};
        if (c.hasParent) chunk.parentEpoch = core::Uuid::random().lowerText();
        writeChunk(chunk, c.paddedTo);
        answer = [&c](const RemotePathChunk& sent) {
            auto receipt = acceptedReceipt(sent);
            receipt.clock = RemotePathArtifactReceipt::ServerClock{c.s2, c.s3, c.node};
            return receipt;
        };
        hold = 1s;  // the measured round trip
        // The send begins at this uptime because the clock does not move until the advance below,
        // which completes it at u0 + 1.
        const double u0 = uptime();
        auto uploader = boundHost();
        ASSERT_EQ(pathSent.size(), 1u);
        clock.advance(1s);
        // One second in, the loop's next run is still a second away, so a saved clock chunk is in
        // the folder and not yet sent.
        const auto left = chunkFiles();
        EXPECT_TRUE(records().empty());
        if (!c.saved) {
            EXPECT_TRUE(left.empty());
            continue;
        }
        ASSERT_EQ(left.size(), 1u);  // the sent chunk is gone, a clock chunk came
        EXPECT_TRUE(left[0].starts_with(kA + "-"));
        EXPECT_TRUE(left[0].ends_with("-0.json"));
        const auto saved = RemotePathChunk::decode(textOf(chunks / left[0]));
        // The sample holds send time, receive time, s2, s3 and node, and names the epoch of the
        // chunk whose receipt it came from.
        EXPECT_EQ(saved.clock, (RemotePathClock{u0, u0 + 1, c.s2, c.s3, c.node, chunk.epoch}));
        EXPECT_EQ(saved.sessionID, kA);
        EXPECT_EQ(saved.role, "host");
        EXPECT_TRUE(saved.terminal);
    }
}

// The chunk was accepted, but its file stays because the delete fails. It is booked like a failed
// upload and sent a second time, so the receiving side can see the same chunk twice.
TEST_F(RemoteDiagnosticUploaderPathTest, AChunkWhoseFileCannotBeDeletedIsBookedAndSentAgain) {
    const auto chunk = chunkOf(kA, 1);
    writeChunk(chunk);
    // Counted from the unlinks made so far, so the fault hits the next one. The delete after the
    // second send works again.
    files.inject({core::FileOperation::unlink, files.count(core::FileOperation::unlink) + 1,
                  lumorra::testing::Fault::fail});
    const double t = uptime();
    auto uploader = boundHost();
    ASSERT_EQ(pathSent.size(), 1u);
    EXPECT_EQ(chunkFiles().size(), 1u);
    const auto retry = retryOf(*uploader);
    ASSERT_EQ(retry.entries.size(), 1u);
    EXPECT_EQ(retry.entries.begin()->second, (RemotePathUploadRetry::Entry{1, t + 5}));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].record.fields,
              (Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"code", "5"}, {"domain", "NSPOSIXErrorDomain"}}));

    clock.advance(4s);  // two runs, the file not yet due
    EXPECT_EQ(pathSent.size(), 1u);
    // The loop runs at 2, 4 and 6 s and the file is due at 5 s, so the run at 6 s takes it.
    clock.advance(2s);
    ASSERT_EQ(pathSent.size(), 2u);
    EXPECT_EQ(pathSent[1].chunk, chunk);
    EXPECT_TRUE(chunkFiles().empty());
    // A successful upload and delete also clears the file's retry entry.
    EXPECT_TRUE(retryOf(*uploader).entries.empty());
}

// A 401 ends the run at the first file and pauses later ones for at least 30 s, since a refused
// credential concerns them all. The other failures are booked per file and the run goes on, so
// both files get an entry.
TEST_F(RemoteDiagnosticUploaderPathTest, FailureTable) {
    struct Case {
        std::string name;
        std::function<RemotePathArtifactReceipt(const RemotePathChunk&)> answer;  // empty: no host transport
        std::size_t sent;                                                         // of two due files
        Fields booked;                                                            // the first record's fields
        double pause;                                                             // at least, from now
    };
    const Case cases[] = {
        {"401",
         [](const RemotePathChunk&) -> RemotePathArtifactReceipt {
             throw RemoteDiagnosticUploadFailure(401, std::nullopt, core::WallPoint{kWall});
         },
         1, Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"httpStatus", "401"}}, 30},
        {"503 with Retry-After",
         [](const RemotePathChunk&) -> RemotePathArtifactReceipt {
             throw RemoteDiagnosticUploadFailure(503, std::string("12.5"), core::WallPoint{kWall});
         },
         2, Fields{{"attempt", "1"}, {"retrySeconds", "12.5"}, {"httpStatus", "503"}}, 0},
        {"a transport failure",
         [](const RemotePathChunk&) -> RemotePathArtifactReceipt { throw std::runtime_error("connection lost"); }, 2,
         Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"code", "0"}, {"domain", "other"}}, 0},
        {"a receipt that does not accept the chunk",
         [](const RemotePathChunk& c) {
             auto receipt = acceptedReceipt(c);
             receipt.ok = false;
             return receipt;
         },
         2, Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"code", "-1011"}, {"domain", "NSURLErrorDomain"}}, 0},
        {"host role without a path transport", nullptr, 0,
         Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"code", "-1013"}, {"domain", "NSURLErrorDomain"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        writeChunk(chunkOf(kA, 1));
        writeChunk(chunkOf(kA, 2));
        // The row without a transport leaves the previous answer in place. That has no effect,
        // because boundHost then passes no path upload and nothing calls it.
        if (c.answer) answer = c.answer;
        const double t = uptime();
        auto uploader = boundHost({kA}, static_cast<bool>(c.answer));
        EXPECT_EQ(pathSent.size(), c.sent);
        EXPECT_EQ(chunkFiles().size(), 2u);
        const auto found = records();
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].record.fields, c.booked);
        const auto retry = retryOf(*uploader);
        if (c.pause > 0) EXPECT_GE(retry.pauseUntil, t + c.pause);
        else EXPECT_EQ(retry.pauseUntil, 0.0);
        EXPECT_EQ(retry.entries.size(), c.pause > 0 ? 1u : 2u);
    }
}

// Each case stops at the first of two files and books nothing, so the next run can retry at once.
// A change seen after the receipt still leaves the file: it was sent once, and the later run sends
// both, three sends in all.
TEST_F(RemoteDiagnosticUploaderPathTest, CancellationOrAnOwnerChangeStopsTheRunUnbooked) {
    struct Case {
        std::string name;
        int changeAtCall;  // 0: no change; the host transport then fails with a cancellation
        std::size_t sent;
    };
    // Credential calls of a run: 1 at its start; per file 2 before the send, 3 inside it, 4 after it.
    const Case cases[] = {
        {"the transport is cancelled", 0, 1},
        {"owner changed before the send", 2, 0},
        {"owner changed inside the send", 3, 0},
        {"owner changed after the receipt", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        owner = kOwner;
        writeChunk(chunkOf(kA, 1));
        writeChunk(chunkOf(kA, 2));
        answer = acceptedReceipt;
        if (c.changeAtCall == 0)
            answer = [](const RemotePathChunk&) -> RemotePathArtifactReceipt {
                std::rethrow_exception(core::cancellationError());
            };
        // The other owner is returned at the chosen call alone. Calls count from 1, so a
        // changeAtCall of 0 matches none.
        onScope = [this, &c](int call) { owner = call == c.changeAtCall ? kOtherOwner : kOwner; };
        auto uploader = boundHost();
        EXPECT_EQ(pathSent.size(), c.sent);
        EXPECT_EQ(chunkFiles().size(), 2u);  // the run stopped at the first file
        EXPECT_TRUE(retryOf(*uploader).entries.empty());
        EXPECT_TRUE(records().empty());

        onScope = nullptr;
        owner = kOwner;
        answer = acceptedReceipt;
        run(uploader->uploadPathArtifacts());  // a later run sends the file again
        EXPECT_EQ(pathSent.size(), c.sent + 2);
        EXPECT_TRUE(chunkFiles().empty());
    }
}

// Runs the controller role, which posts chunks itself through the HTTP client. A TLS server on the
// loopback plays the service, so these tests wait for real network traffic and not just for the
// manual clock.
class RemoteDiagnosticUploaderPathDirectTest : public RemoteDiagnosticUploaderPathTest {
protected:
    RemoteDiagnosticUploaderPathDirectTest() {
        core::HttpClient::Options options;
        // The client takes the test root and the leaf's key for kServiceHost, so the server has to
        // present this same chain.
        options.network = lumorra::testing::pinnedLoopback(chain().root, {chain().leaf.spkiSha256}, {kServiceHost});
        session = std::make_unique<core::HttpClient>(options);
    }

    static LoopbackHttpServer::Options tls() {
        LoopbackHttpServer::Options options;
        options.tls = lumorra::testing::servedChain(chain().leaf, chain().intermediate);
        return options;
    }

    // A controller uploader on `baseURL` with kA bound, started.
    std::shared_ptr<Uploader> started(const std::string& baseURL, std::string token = "secret-token") {
        auto uploader = make(Uploader::Role::controller, baseURL);
        run(uploader->bind(kA, kOwner));
        Uploader::CredentialSource credentials = [this, token]() -> core::asio::awaitable<RemoteDiagnosticCredential> {
            co_return RemoteDiagnosticCredential(owner, token, "device-7");
        };
        run(uploader->start(credentials));
        // A send ends with either the chunk file deleted or a failure booked. The chunk must be
        // written before this call: with an empty folder the condition holds at once and nothing
        // is waited for.
        runUntil([&] { return !records().empty() || chunkFiles().empty(); });
        return uploader;
    }

    static ScriptedResponse answerOf(int status, std::string body) {
        ScriptedResponse response;
        response.status = status;
        response.body = std::move(body);
        return response;
    }

    static RemotePathChunk controllerChunk(std::int64_t index) {
        auto chunk = chunkOf(kA, index);
        // chunkOf makes host chunks, and FileTable shows that a chunk of a role other than the
        // uploader's is booked as an invalid file.
        chunk.role = "controller";
        return chunk;
    }

    LoopbackHttpServer server{tls()};
};

TEST_F(RemoteDiagnosticUploaderPathDirectTest, TheFileGoesAsReadWithTheBearerToken) {
    const auto chunk = controllerChunk(1);
    const std::string text = "  " + chunk.encode() + "\n\n";  // sent as it is, never encoded again
    writeText(chunks / fileNameOf(chunk), text);
    server.setResponse(answerOf(200, acceptedReceipt(chunk).encode()));
    started(server.url(kServiceHost, "/base"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The path of the base URL is kept in front of the API path.
    EXPECT_EQ(requests[0].target, "/base/api/v1/remote/sessions/" + kA + "/path-artifacts");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[0].header("X-Device-Id"), "device-7");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, text);
    EXPECT_TRUE(chunkFiles().empty());
    EXPECT_TRUE(records().empty());
}

// A receipt counts when the status is 200, ok is true, and epoch and index match the sent chunk
// exactly. Anything else keeps the file and books a retry in 5 s.
TEST_F(RemoteDiagnosticUploaderPathDirectTest, ReceiptTable) {
    struct Case {
        std::string name;
        int status;
        std::function<std::string(const RemotePathChunk&)> body;
        std::optional<Fields> booked;
    };
    const Fields badResponse{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"code", "-1011"}, {"domain", "NSURLErrorDomain"}};
    // Writes the JSON by hand so that rows can produce receipts the encoder would not, such as a
    // clock lacking its node. `clock` is a ready fragment with its leading comma, or empty.
    const auto receiptText = [](const RemotePathChunk& c, std::string epoch, std::int64_t index, const char* ok,
                                const char* clock) {
        return std::string(R"({"ok":)") + ok + R"(,"epoch":")" + epoch + R"(","index":)" + std::to_string(index) + clock +
               "}";
    };
    const Case cases[] = {
        {"no clock decodes", 200, [&](const RemotePathChunk& c) { return receiptText(c, c.epoch, c.index, "true", ""); },
         std::nullopt},
        {"a full clock decodes", 200,
         [&](const RemotePathChunk& c) {
             return receiptText(c, c.epoch, c.index, "true", R"(,"clock":{"s2":1.5,"s3":1.5,"node":"n"})");
         },
         std::nullopt},
        {"ok false", 200, [&](const RemotePathChunk& c) { return receiptText(c, c.epoch, c.index, "false", ""); },
         badResponse},
        {"the epoch in upper case", 200,
         [&](const RemotePathChunk& c) {
             // Upper case is the same UUID but different text, and the row expects a refusal.
             return receiptText(c, core::Uuid::fromText(c.epoch)->upperText(), c.index, "true", "");
         },
         badResponse},
        {"index + 1", 200, [&](const RemotePathChunk& c) { return receiptText(c, c.epoch, c.index + 1, "true", ""); },
         badResponse},
        {"index - 1", 200, [&](const RemotePathChunk& c) { return receiptText(c, c.epoch, c.index - 1, "true", ""); },
         badResponse},
        {"a clock without node", 200,
         [&](const RemotePathChunk& c) {
             return receiptText(c, c.epoch, c.index, "true", R"(,"clock":{"s2":1.5,"s3":1.5})");
         },
         badResponse},
        {"a receipt over 4096 bytes", 200,
         [&](const RemotePathChunk& c) {
             // The padded receipt is still valid JSON that accepts the chunk, so its size alone is
             // the reason for the refusal.
             std::string text = receiptText(c, c.epoch, c.index, "true", "");
             text.resize(Uploader::kMaximumPathReceiptBytes + 1, ' ');
             return text;
         },
         Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"code", "-1103"}, {"domain", "NSURLErrorDomain"}}},
        {"201", 201, [&](const RemotePathChunk& c) { return receiptText(c, c.epoch, c.index, "true", ""); },
         Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"httpStatus", "201"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        const auto chunk = controllerChunk(5);
        writeChunk(chunk);
        // The body repeats the chunk's random epoch, so the response can be set only once the
        // chunk exists.
        server.setResponse(answerOf(c.status, c.body(chunk)));
        auto uploader = started(server.url(kServiceHost, "/"));
        EXPECT_EQ(chunkFiles().empty(), !c.booked);
        const auto found = records();
        if (!c.booked) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].record.fields, *c.booked);
        EXPECT_EQ(retryOf(*uploader).entries.size(), 1u);
    }
}

// Both conditions are met before any traffic: the chunk is booked for a retry and its file stays.
TEST_F(RemoteDiagnosticUploaderPathDirectTest, WithoutATokenOrOverPlainHttpNothingIsSent) {
    LoopbackHttpServer plain;
    struct Case {
        std::string name;
        std::string baseURL;
        std::string token;
        std::string code;
    };
    const Case cases[] = {
        {"an empty token", server.url(kServiceHost, "/"), "", "-1013"},
        {"a plain http base URL", plain.url("/"), "secret-token",
         std::to_string(core::urlErrorNumber(core::URLErrorCode::appTransportSecurityRequiresSecureConnection))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        writeChunk(controllerChunk(1));
        auto uploader = started(c.baseURL, c.token);
        const auto found = records();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].record.fields,
                  (Fields{{"attempt", "1"}, {"retrySeconds", "5.0"}, {"code", c.code}, {"domain", "NSURLErrorDomain"}}));
        EXPECT_EQ(chunkFiles().size(), 1u);
    }
    EXPECT_TRUE(server.requests().empty());
    // Zero connections is a stronger check than zero requests: the plain URL was refused before
    // the client even connected.
    EXPECT_EQ(plain.connectionCount(), 0u);
}

}  // namespace
}  // namespace lumorra::webrtc
