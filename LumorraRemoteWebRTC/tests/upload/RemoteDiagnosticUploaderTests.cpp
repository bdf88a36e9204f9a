/*
 * Drives a RemoteDiagnosticUploader on a real io_context with a hand-moved clock and a temporary
 * home, then checks what it sent, stored, booked for retry and traced. A typical test writes a
 * journal, starts an uploader, binds sessions and flushes, in that order, because a start flushes
 * at once and would otherwise send before the test is ready. The base fixture mostly plays the
 * host role, where batches go to a callback that records them and answers through a replaceable
 * function. The derived fixture plays the controller role against a loopback HTTPS server and
 * checks the requests themselves. Time passes only when a test moves the clock, so waits and retry
 * limits can be checked to the second.
 */
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Uploader = RemoteDiagnosticUploader;
using Binding = Uploader::Binding;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;

constexpr std::chrono::seconds kWall{1'772'356'527};
// The same instant as kWall, in the form that bindings and journal entries store. The two must
// stay equal, since the fixture sets the clock from kWall and expectations are computed from kNow.
constexpr double kNow = 1'772'356'527;
const std::string kOwner = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";
const std::string kOtherOwner = "0b9d3c2e-1f4a-4b5c-8d6e-7f8091a2b3c4";
const std::string kServiceHost = "api.lumorra.test";

std::string sessionNumber(int n) {
    // The prefix has 24 characters and the padded number 12, which with the terminator fills the
    // 37 bytes exactly. For n = 7 the last group is 000000000007.
    char text[37];
    std::snprintf(text, sizeof text, "0F5C2A9E-58B1-4C37-9D0A-%012d", n);
    return text;
}
const std::string kA = sessionNumber(1);
const std::string kB = sessionNumber(2);
const std::string kC = sessionNumber(3);

// The number n lands in the fps field and is the only thing that tells two entries of one session
// apart, so equal arguments give equal entries and thus a repeated journal line. The timestamp
// lies a minute before the clock's start.
WebRTCIceDiagnosticEntry entry(const std::string& session, int n) {
    return {.timestamp = kNow - 60,
            .uptime = 100,
            .peer = "controller",
            .generation = session,
            .record = {.kind = "media", .fields = {{"fps", std::to_string(n)}}}};
}

// Takes the id from the exporter itself, so expectations follow its scheme without repeating it
// here. The result is dereferenced directly, so the entry must be one the exporter accepts.
std::string idOf(const std::string& session, int n) { return RemoteDiagnosticExport::event(entry(session, n), kNow)->id; }

std::vector<std::string> idsOf(const RemoteDiagnosticBatch& batch) {
    std::vector<std::string> ids;
    for (const auto& event : batch.events) ids.push_back(event.id);
    return ids;
}

// The range is half open: from 32 to 40 gives the eight ids for n = 32 through 39, in journal
// order.
std::vector<std::string> idRange(const std::string& session, int from, int to) {
    std::vector<std::string> ids;
    for (int n = from; n < to; ++n) ids.push_back(idOf(session, n));
    return ids;
}

// Fills up with trailing spaces, which leave JSON text valid while setting its exact byte size.
// Text longer than the size would be cut instead.
std::string padded(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the content
// is on disk before the uploader reads it. The parent folder must already exist.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Sent {
    std::string session;
    std::string owner;
    RemoteDiagnosticBatch batch;
};

// Built once per process and shared, because the client's pins and the server's certificates must
// come from the same chain; a second call that generated new keys would make the handshake fail.
const lumorra::testing::CertificateChain& chain() {
    static const auto c = lumorra::testing::makeCertificateChain(kServiceHost);
    return c;
}

class RemoteDiagnosticUploaderTest : public ::testing::Test {
protected:
    RemoteDiagnosticUploaderTest() {
        clock.setWall(core::WallPoint{kWall});
        clock.attach(io);
    }

    std::shared_ptr<Uploader> make(Uploader::Role role, std::string baseURL = "https://api.lumorra.test/") {
        return Uploader::create(io.get_executor(), role, std::move(baseURL), directory, journal, *session, gate, {}, clock,
                                bundle, trace, lumorra::testing::pathsIn(home));
    }

    // Runs the context until `done()`; a hang fails the test.
    void runUntil(const std::function<bool()>& done) {
        lumorra::testing::runUntil(io, done);
        clock.runUntilIdle();
    }

    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) {
        // The task runs to its end before this returns, so an operation that waits on the manual
        // clock must not go through here: nothing would advance the clock. Tests that hold an
        // upload create the TestTask themselves. Callers that need the result, or want a failure
        // to surface, take value() from the returned task.
        TestTask<T> task(io.get_executor(), std::move(op));
        runUntil([&] { return task.done(); });
        return task;
    }

    // Overwrites the journal with entries numbered from 0 for each session, so idRange(session, 0,
    // count) names exactly what was written. Sessions follow one another in the given order.
    void journalOf(const std::vector<std::pair<std::string, int>>& counts) {
        std::string text;
        for (const auto& [session, count] : counts)
            for (int n = 0; n < count; ++n) text += entry(session, n).line();
        writeText(journal, text);
    }

    // A host uploader, started (its first flush finds nothing bound) with `bound` bound in order.
    std::shared_ptr<Uploader> startedHost(const std::vector<std::string>& bound) {
        auto uploader = make(Uploader::Role::host);
        Uploader::OwnerScope scope = [this]() -> core::asio::awaitable<std::string> {
            ++scopeCalls;
            co_return owner;
        };
        Uploader::HostUpload upload = [this](std::string s, std::string o,
                                             RemoteDiagnosticBatch b) -> core::asio::awaitable<std::vector<std::string>> {
            // Recorded before any wait, so a test can run until sent is no longer empty and know
            // that the upload is in progress.
            sent.push_back({s, o, b});
            if (holdNext) {
                // Cleared before the wait so that one upload is held and later ones pass. The held
                // one resumes after the test advances the clock by a second.
                holdNext = false;
                const core::Timer timer(clock, core::TimeBase::uptime);
                co_await timer.wait(1s);
            }
            // Looked up at answer time, so a test may swap respond while the uploader is running.
            // An exception thrown by it leaves this coroutine as the upload's failure.
            co_return respond(s, b);
        };
        run(uploader->startHost(scope, upload));
        // Binding sends nothing by itself. The next automatic flush is thirty seconds away on the
        // manual clock, so batches counted by a test come from its own flush calls.
        for (const auto& s : bound) run(uploader->bind(s, kOwner));
        return uploader;
    }

    std::vector<Binding> bindingsOf(Uploader& uploader) { return run(uploader.bindings()).value(); }
    RemotePathUploadRetry retryOf(Uploader& uploader) { return run(uploader.diagnosticRetry()).value(); }

    // A missing trace file reads as empty text, which lets tests assert that nothing was traced.
    std::string traceText() const {
        const auto bytes = lumorra::testing::contentOf(trace.path());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    // Comes first because the members below build their paths from it, and members are initialised
    // in declaration order.
    lumorra::testing::TemporaryHome home;
    // Before the clock: waits still pending on the clock at the end hold this context's executors.
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    const WebRTCDiag trace{lumorra::testing::pathsIn(home), clock};
    const fs::path directory = home.path() / "upload";
    const fs::path journal = home.path() / "journal.jsonl";
    const fs::path stateFile = directory / "host.json";
    std::unique_ptr<core::HttpClient> session = std::make_unique<core::HttpClient>(core::HttpClient::Options{});
    RemoteMediaActivity gate;
    lumorra::testing::FixedMainBundle bundle;

    std::string owner = kOwner;
    int scopeCalls = 0;
    bool holdNext = false;
    std::vector<Sent> sent;
    // Accepts the whole batch unless a test replaces it. The returned ids are the ones the
    // uploader may mark as acknowledged.
    std::function<std::vector<std::string>(const std::string&, const RemoteDiagnosticBatch&)> respond =
        [](const std::string&, const RemoteDiagnosticBatch& b) { return idsOf(b); };
};

TEST_F(RemoteDiagnosticUploaderTest, LocationsFollowTheRoleAndTheDirectory) {
    auto host = make(Uploader::Role::host);
    EXPECT_EQ(host->stateURL(), directory / "host.json");
    EXPECT_EQ(host->pathDirectory(), directory / "path-artifacts");
    EXPECT_EQ(host->journalURL(), journal);
    // Without a directory the state goes to a fixed place under the home folder, in a file named
    // after the role.
    const auto bare = Uploader::create(io.get_executor(), Uploader::Role::controller, "https://h/", std::nullopt, journal,
                                       *session, gate, {}, clock, bundle, trace, lumorra::testing::pathsIn(home));
    EXPECT_EQ(bare->stateURL(),
              home.path() / "Library/Application Support/LumorraRemote/diagnostic-upload/controller.json");
    EXPECT_TRUE(core::Uuid::fromText(host->uploadDiagnosticPeer()));
    EXPECT_EQ(host->uploadDiagnosticPeer(), core::Uuid::fromText(host->uploadDiagnosticPeer())->upperText());
    // Creating uploaders and asking for their paths must not touch the disk; the folder appears
    // with the first stored binding.
    EXPECT_FALSE(fs::exists(directory));
}

TEST_F(RemoteDiagnosticUploaderTest, BindTable) {
    auto uploader = make(Uploader::Role::host);
    // An invalid session or owner is dropped without an error and without creating the state
    // folder.
    run(uploader->bind("not-a-session", kOwner));
    run(uploader->bind(kA, "not-an-owner"));
    EXPECT_TRUE(bindingsOf(*uploader).empty());
    EXPECT_FALSE(fs::exists(directory));

    std::string upper = kOwner;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    run(uploader->bind(kA, upper));
    // The owner was passed in upper case but is stored in lower case, so comparisons do not depend
    // on how the caller wrote it. The missing last field means nothing was ever deferred.
    ASSERT_EQ(bindingsOf(*uploader), (std::vector<Binding>{{kA, kOwner, kNow, {}, std::nullopt}}));
    struct stat first {};
    ASSERT_EQ(::stat(stateFile.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(directory.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    run(uploader->bind(kA, kOwner));  // the same pair: nothing written
    struct stat again {};
    ASSERT_EQ(::stat(stateFile.c_str(), &again), 0);
    // A write that replaces the file would give it a new inode, so an unchanged number shows that
    // the state was left alone.
    EXPECT_EQ(again.st_ino, first.st_ino);

    run(uploader->bind(kB, kOwner));
    run(uploader->bind(kA, kOtherOwner));  // a new owner replaces the binding and moves it last
    auto bound = bindingsOf(*uploader);
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[0].sessionID, kB);
    EXPECT_EQ(bound[1].sessionID, kA);
    EXPECT_EQ(bound[1].ownerID, kOtherOwner);

    // These are 31 new sessions on top of kB and kA, one more than the limit of 32. The oldest
    // position is dropped, which is kB because rebinding kA moved it behind kB.
    for (int n = 10; n < 41; ++n) run(uploader->bind(sessionNumber(n), kOwner));  // 33 in all
    bound = bindingsOf(*uploader);
    ASSERT_EQ(bound.size(), 32u);
    EXPECT_EQ(bound.front().sessionID, kA);  // kB fell off
    EXPECT_EQ(bound.back().sessionID, sessionNumber(40));
    const auto stored = lumorra::testing::contentOf(stateFile);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Uploader::decodeState(*stored), bound);
    for (const auto& item : fs::directory_iterator(directory)) EXPECT_NE(item.path().extension(), ".tmp");
}

// Restoring filters first and then keeps the tail: of 42 stored bindings the eight-day-old one and
// the one with a malformed session go, and of the remaining 40 the last 32 stay, sessions 108 to
// 139.
TEST_F(RemoteDiagnosticUploaderTest, RestoreKeepsTheLastFreshBindingsAndHonoursTheSizeBound) {
    std::vector<Binding> stored{{kA, kOwner, kNow - 8 * 86'400, {}, std::nullopt},
                                {"not-a-uuid", kOwner, kNow, {}, std::nullopt}};
    // The empty map differs from a missing one when bindings are compared, so the equality check
    // below also proves that this difference survives encoding and decoding.
    for (int n = 100; n < 140; ++n) stored.push_back({sessionNumber(n), kOwner, kNow - 10, {"x"}, std::map<std::string, double>{}});
    fs::create_directories(directory);
    const std::string text = Uploader::encodeState(stored);
    writeText(stateFile, text);
    auto uploader = make(Uploader::Role::host);
    // Neither argument is a UUID, so no binding is added, and whatever bindings() reports
    // afterwards came from the stored file.
    run(uploader->bind("restore", "only"));
    EXPECT_EQ(bindingsOf(*uploader), std::vector<Binding>(stored.end() - 32, stored.end()));

    // One byte over the limit makes the whole file count as absent, while exactly the limit is
    // still read.
    for (const std::size_t size : {Uploader::kMaximumStateBytes + 1, Uploader::kMaximumStateBytes}) {
        std::string padded = text;
        padded.resize(size, ' ');
        writeText(stateFile, padded);
        auto again = make(Uploader::Role::host);
        run(again->bind("restore", "only"));
        EXPECT_EQ(bindingsOf(*again).size(), size > Uploader::kMaximumStateBytes ? 0u : 32u) << size;
    }
}

TEST_F(RemoteDiagnosticUploaderTest, AnUnwritableStateAndAFailingCredentialSourceAreTraced) {
    journalOf({{kA, 1}});
    // A regular file in this place keeps the state folder from being created, so the write fails
    // whatever user runs the test.
    writeText(directory, "a file where the folder belongs");
    auto uploader = make(Uploader::Role::controller);
    run(uploader->bind(kA, kOwner));
    EXPECT_EQ(bindingsOf(*uploader).size(), 1u);  // memory keeps the new state
    // Skipping the first 21 characters leaves the message. Because the rest is compared in full, a
    // second trace line would fail the check too, and an empty trace makes substr throw.
    EXPECT_EQ(traceText().substr(21), "remote diagnostic upload acknowledgement not persisted\n");

    fs::remove(trace.path());
    Uploader::CredentialSource failing = []() -> core::asio::awaitable<RemoteDiagnosticCredential> {
        throw std::runtime_error("no account");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of appearing when the uploader awaits the result.
        co_return RemoteDiagnosticCredential("", "", "");
    };
    run(uploader->start(failing));
    EXPECT_EQ(traceText().substr(21), "remote diagnostic upload deferred\n");
}

TEST_F(RemoteDiagnosticUploaderTest, TheLoopFlushesAtOnceAndThenEveryThirtySeconds) {
    journalOf({{kA, 1}});
    fs::create_directories(directory);
    // Storing the binding beforehand lets the flush made by startHost find work, which binding
    // after the start could not show.
    writeText(stateFile, Uploader::encodeState({{kA, kOwner, kNow, {}, std::nullopt}}));
    respond = [](const std::string&, const RemoteDiagnosticBatch&) { return std::vector<std::string>{}; };
    auto uploader = startedHost({});
    EXPECT_EQ(sent.size(), 4u);  // at once; nothing accepted, so each work item sends it again
    clock.advance(29s);
    EXPECT_EQ(sent.size(), 4u);
    clock.advance(1s);
    // The second round again uses up its four batches with the same event, since an empty answer
    // acknowledges nothing.
    EXPECT_EQ(sent.size(), 8u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].session, kA);
    EXPECT_EQ(sent[0].owner, kOwner);
    EXPECT_EQ(sent[0].batch.platform, "macos");
    EXPECT_EQ(sent[0].batch.version, "unknown(unknown)");
    EXPECT_EQ(sent[0].batch.role, Uploader::Role::host);

    run(uploader->stop());
    clock.advance(60s);
    EXPECT_EQ(sent.size(), 8u);
}

// The limit counts characters as a reader sees them, not bytes or code points, so a cut never
// separates a letter from its accent.
TEST_F(RemoteDiagnosticUploaderTest, TheVersionIsCutToSixtyFourCharacters) {
    journalOf({{kA, 1}, {kB, 1}});
    std::string accented;  // 70 user-perceived characters of two code points each
    for (int i = 0; i < 70; ++i) accented += "e\xCC\x81";
    bundle = lumorra::testing::FixedMainBundle({{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "317"}});
    auto uploader = startedHost({kA});
    run(uploader->flush());
    // Changed after the uploader was created, so the test also shows that the version is read when
    // a batch is built. The one event of kA is already acknowledged, which leaves the second batch
    // to kB.
    bundle = lumorra::testing::FixedMainBundle({{"CFBundleShortVersionString", accented}});
    run(uploader->bind(kB, kOwner));
    run(uploader->flush());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].batch.version, "2.4.1(317)");
    // Each character is one byte for the letter and two for the combining accent, so 64 of them
    // take 192 bytes.
    EXPECT_EQ(sent[1].batch.version, accented.substr(0, 64 * 3));
}

TEST_F(RemoteDiagnosticUploaderTest, FlushTable) {
    // 200 unacknowledged events: 4 batches of 32, the rest next flush.
    {
        journalOf({{kA, 200}});
        auto uploader = startedHost({kA});
        run(uploader->flush());
        ASSERT_EQ(sent.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(idsOf(sent[i].batch), idRange(kA, 32 * i, 32 * (i + 1))) << i;
        sent.clear();
        run(uploader->flush());
        // The first flush sent 4 times 32 = 128 events; the 72 left go out as 32, 32 and 8.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(idsOf(sent[2].batch), idRange(kA, 192, 200));
        auto acknowledged = idRange(kA, 0, 200);
        // Acknowledged ids are stored sorted, not in journal order, so the expectation is sorted
        // as well.
        std::sort(acknowledged.begin(), acknowledged.end());
        EXPECT_EQ(bindingsOf(*uploader)[0].acknowledged, acknowledged);
        sent.clear();
        run(uploader->flush());
        EXPECT_TRUE(sent.empty());
    }
    fs::remove_all(directory);
    sent.clear();
    // A, B, C bound in that order: C, B, A, C.
    {
        journalOf({{kA, 40}, {kB, 40}, {kC, 40}});
        auto uploader = startedHost({kA, kB, kC});
        run(uploader->flush());
        std::vector<std::string> order;
        for (const auto& s : sent) order.push_back(s.session);
        // Sessions take turns, the latest bound first. After one batch of 32 each, the fourth and
        // last batch of the flush returns to kC for its remaining 8, and kB and kA keep theirs for
        // later.
        EXPECT_EQ(order, (std::vector<std::string>{kC, kB, kA, kC}));
        EXPECT_EQ(idsOf(sent[3].batch), idRange(kC, 32, 40));
        // Naming a session limits the flush to it: the 8 events still open for kA are not sent.
        run(uploader->flush(kB));
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[4].session, kB);
        EXPECT_EQ(idsOf(sent[4].batch), idRange(kB, 32, 40));
    }
}

TEST_F(RemoteDiagnosticUploaderTest, UnlistedIdsAreResentAndForeignIdsIgnored) {
    journalOf({{kA, 40}});
    respond = [first = true](const std::string&, const RemoteDiagnosticBatch& b) mutable {
        if (!first) return idsOf(b);
        first = false;
        auto ids = idsOf(b);
        ids.resize(10);
        // Event 35 belongs to the second batch. Had the uploader believed this answer, the event
        // would be missing from the resend of 10 to 39 checked below.
        ids.push_back(idOf(kA, 35));  // listed, but not in this batch
        ids.push_back(std::string(64, 'a'));
        return ids;
    };
    auto uploader = startedHost({kA});
    run(uploader->flush());
    ASSERT_GE(sent.size(), 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(idsOf(sent[1].batch), idRange(kA, 10, 40));
    auto acknowledged = idRange(kA, 0, 40);
    std::sort(acknowledged.begin(), acknowledged.end());
    EXPECT_EQ(bindingsOf(*uploader)[0].acknowledged, acknowledged);
}

// A 413 concerns the content and not the connection, so the 32 refused events are put aside while
// the session stays usable and the other 8 go out in the same flush. No retry entry is made.
TEST_F(RemoteDiagnosticUploaderTest, RefusedContentIsDeferredForADayWhileTheRestGoesOut) {
    journalOf({{kA, 40}});
    respond = [first = true](const std::string&, const RemoteDiagnosticBatch& b) mutable {
        if (first) {
            first = false;
            throw RemoteDiagnosticUploadFailure(413, std::nullopt, core::WallPoint{kWall});
        }
        return idsOf(b);
    };
    auto uploader = startedHost({kA});
    run(uploader->flush());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(idsOf(sent[1].batch), idRange(kA, 32, 40));
    const auto bound = bindingsOf(*uploader);
    ASSERT_TRUE(bound[0].deferred);
    std::map<std::string, double> deferred;
    for (const auto& id : idRange(kA, 0, 32)) deferred[id] = kNow + 86'400;
    EXPECT_EQ(*bound[0].deferred, deferred);
    EXPECT_TRUE(retryOf(*uploader).entries.empty());
    EXPECT_NE(traceText().find("remote diagnostic upload deferred http=413\n"), std::string::npos);

    clock.setWall(core::WallPoint{kWall + 86'399s});
    run(uploader->flush());
    EXPECT_EQ(sent.size(), 2u);
    // The limit is inclusive: at 86,399 seconds the events still wait, at 86,400 they are due.
    clock.setWall(core::WallPoint{kWall + 86'400s});  // the day is over: sent again
    run(uploader->flush());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(idsOf(sent[2].batch), idRange(kA, 0, 32));
    // Once the events are accepted their entries disappear, leaving an empty map and not a missing
    // one.
    EXPECT_EQ(bindingsOf(*uploader)[0].deferred, (std::map<std::string, double>{}));
}

// A 503 or an unknown error holds back the one session, and the flush moves on to the next. A 401
// concerns the account, so it stops all sessions at once.
TEST_F(RemoteDiagnosticUploaderTest, FailuresBookTheSessionOrPauseTheBook) {
    journalOf({{kA, 40}, {kB, 40}});
    respond = [](const std::string& s, const RemoteDiagnosticBatch&) -> std::vector<std::string> {
        if (s == kB) throw RemoteDiagnosticUploadFailure(503, std::nullopt, core::WallPoint{kWall});
        throw std::runtime_error("connection lost");
    };
    auto uploader = startedHost({kA, kB});
    run(uploader->flush());
    // B (503) is booked and skipped from then on; A's failure of another kind is booked too.
    std::vector<std::string> order;
    for (const auto& s : sent) order.push_back(s.session);
    EXPECT_EQ(order, (std::vector<std::string>{kB, kA}));
    const auto retry = retryOf(*uploader);
    EXPECT_EQ(retry.entries.size(), 2u);
    EXPECT_NE(traceText().find("remote diagnostic upload deferred http=503\n"), std::string::npos);

    sent.clear();
    // Removes the stored bindings so that the second uploader starts with none and its startup
    // flush sends nothing.
    fs::remove_all(directory);
    auto paused = startedHost({});
    run(paused->bind(kA, kOwner));
    run(paused->bind(kB, kOwner));
    respond = [](const std::string&, const RemoteDiagnosticBatch&) -> std::vector<std::string> {
        throw RemoteDiagnosticUploadFailure(401, std::nullopt, core::WallPoint{kWall});
    };
    // The pause is measured in uptime, so a change of the wall clock does not shorten it. The
    // check allows a longer pause than 30 seconds but no shorter one.
    const double t = std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
    run(paused->flush());
    EXPECT_EQ(sent.size(), 1u);  // every session waits
    EXPECT_GE(retryOf(*paused).pauseUntil, t + 30);
    clock.advance(29s);
    run(paused->flush());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(RemoteDiagnosticUploaderTest, JournalBoundAndRepeatedLines) {
    const std::string line = entry(kA, 1).line();
    std::string text = line + line + entry(kA, 2).line();
    auto uploader = startedHost({kA});
    // Newlines add size without adding events. At one byte over the limit the journal is not read
    // at all, not even its beginning; one byte less and it counts in full.
    text.resize(Uploader::kMaximumJournalBytes + 1, '\n');
    writeText(journal, text);
    run(uploader->flush());
    EXPECT_TRUE(sent.empty());

    text.resize(Uploader::kMaximumJournalBytes);
    writeText(journal, text);
    run(uploader->flush());
    ASSERT_EQ(sent.size(), 1u);
    // The first line occurs twice with the same id and is sent once, in its original place.
    EXPECT_EQ(idsOf(sent[0].batch), (std::vector<std::string>{idOf(kA, 1), idOf(kA, 2)}));
}

TEST_F(RemoteDiagnosticUploaderTest, RequestsDuringAFlushCoalesceIntoOneFullFlush) {
    journalOf({{kA, 1}});
    auto uploader = startedHost({kA});
    scopeCalls = 0;
    holdNext = true;
    TestTask<void> running(io.get_executor(), uploader->flush());
    runUntil([&] { return !sent.empty(); });
    ASSERT_FALSE(running.done());
    // The clock has not moved, so the first flush is still held and these calls return without
    // waiting for it. The four requests, one of them for all sessions, become a single follow-up
    // flush.
    for (int i = 0; i < 3; ++i) run(uploader->flush(kA));
    run(uploader->flush());
    clock.advance(1s);
    runUntil([&] { return running.done(); });
    // The flush: one call at its start and one before its batch; then one full flush that finds nothing.
    EXPECT_EQ(scopeCalls, 3);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(RemoteDiagnosticUploaderTest, AClearedHostTransportEndsTheFlushUnbooked) {
    journalOf({{kA, 40}});
    auto uploader = startedHost({kA});
    holdNext = true;
    TestTask<void> running(io.get_executor(), uploader->flush());
    runUntil([&] { return !sent.empty(); });
    // Stopping while the first batch is under way: its answer still arrives, but the remaining 8
    // events are not sent, and the interruption is not booked as a failure of the session.
    run(uploader->stop());
    clock.advance(1s);
    runUntil([&] { return running.done(); });
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(retryOf(*uploader).entries.empty());
}

TEST_F(RemoteDiagnosticUploaderTest, StartHostOnAControllerDoesNothingAndStopThenStartResumes) {
    journalOf({{kA, 1}});
    auto controller = make(Uploader::Role::controller);
    Uploader::OwnerScope scope = [this]() -> core::asio::awaitable<std::string> {
        ++scopeCalls;
        co_return owner;
    };
    Uploader::HostUpload upload = [this](std::string s, std::string o,
                                         RemoteDiagnosticBatch b) -> core::asio::awaitable<std::vector<std::string>> {
        sent.push_back({s, o, b});
        co_return idsOf(b);
    };
    run(controller->startHost(scope, upload));
    run(controller->bind(kA, kOwner));
    run(controller->flush());
    clock.advance(60s);
    EXPECT_EQ(scopeCalls, 0);
    EXPECT_TRUE(sent.empty());

    // The controller's binding above is in controller.json, so this host begins without stored
    // bindings and its startup flush is empty. Stopping keeps the binding, which is why the second
    // startHost sends the event at once.
    auto host = startedHost({kA});
    run(host->stop());
    run(host->flush());
    EXPECT_TRUE(sent.empty());
    run(host->startHost(scope, upload));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].session, kA);
}

class RemoteDiagnosticUploaderDirectTest : public RemoteDiagnosticUploaderTest {
protected:
    RemoteDiagnosticUploaderDirectTest() {
        core::HttpClient::Options options;
        options.network = lumorra::testing::pinnedLoopback(chain().root, {chain().leaf.spkiSha256}, {kServiceHost});
        // Replaced before an uploader exists, since make hands over the client that session points
        // to at that moment.
        session = std::make_unique<core::HttpClient>(options);
        journalOf({{kA, 40}});
    }

    static LoopbackHttpServer::Options tls() {
        LoopbackHttpServer::Options options;
        options.tls = lumorra::testing::servedChain(chain().leaf, chain().intermediate);
        return options;
    }

    // A controller uploader on `baseURL`, started with nothing bound, then bound to kA.
    std::shared_ptr<Uploader> started(const std::string& baseURL) {
        auto uploader = make(Uploader::Role::controller, baseURL);
        Uploader::CredentialSource credentials = [this]() -> core::asio::awaitable<RemoteDiagnosticCredential> {
            co_return RemoteDiagnosticCredential(owner, "secret-token", "device-7");
        };
        run(uploader->start(credentials));
        run(uploader->bind(kA, kOwner));
        return uploader;
    }

    static ScriptedResponse answer(int status, std::string body) {
        ScriptedResponse response;
        response.status = status;
        response.body = std::move(body);
        return response;
    }

    LoopbackHttpServer server{tls()};
};

TEST_F(RemoteDiagnosticUploaderDirectTest, AcceptedBatchesAreAcknowledged) {
    std::string receipt = R"({"ok":true,"accepted":[)";
    for (const auto& id : idRange(kA, 0, 40)) receipt += "\"" + id + "\",";
    // Overwrites the comma after the last id, which JSON does not allow there.
    receipt.back() = ']';
    receipt += "}";
    // Brings the receipt to the largest accepted size, the counterpart of the oversized one in
    // AnswerTable. It lists all 40 ids and serves both requests, the first with 32 events and the
    // second with 8.
    receipt.resize(Uploader::kMaximumReceiptBytes, ' ');
    server.setResponse(answer(200, receipt));
    auto uploader = started(server.url(kServiceHost, "/base"));
    run(uploader->flush());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/base/api/v1/remote/sessions/" + kA + "/diagnostics");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[0].header("X-Device-Id"), "device-7");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["role"], "controller");
    EXPECT_EQ(body["platform"], "macos");
    EXPECT_EQ(body["version"], "unknown(unknown)");
    EXPECT_EQ(body["events"].size(), 32u);
    EXPECT_EQ(bindingsOf(*uploader)[0].acknowledged.size(), 40u);
}

// None of these answers acknowledges anything, and each ends the flush after one request. Only an
// unexpected status books the session; a 200 whose receipt cannot be used leaves no entry and no
// trace.
TEST_F(RemoteDiagnosticUploaderDirectTest, AnswerTable) {
    struct Case {
        std::string name;
        ScriptedResponse response;
        std::size_t requests;
        std::string trace;  // empty: nothing booked
    };
    // The body is far above the receipt limit, which must not hide the status: the failure is
    // still reported as 503.
    ScriptedResponse largeUnavailable = answer(503, std::string(100'000, 'x'));
    largeUnavailable.headers.emplace_back("Retry-After", "120");
    const Case cases[] = {
        {"201 is a failure", answer(201, R"({"ok":true,"accepted":[]})"), 1, "http=201"},
        {"a large 503 is still a 503", largeUnavailable, 1, "http=503"},
        {"a receipt over 8192 bytes", answer(200, padded(R"({"ok":true,"accepted":[]})", 8'193)), 1, ""},
        {"an undecodable receipt", answer(200, R"({"ok":true})"), 1, ""},
        {"ok false", answer(200, R"({"ok":false,"accepted":[]})"), 1, ""},
    };
    std::size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bindings, retry state and trace must not carry over from the case before, or a booked
        // session would keep the next case from sending.
        fs::remove_all(directory);
        fs::remove(trace.path());
        server.setResponse(c.response);
        auto uploader = started(server.url(kServiceHost, "/"));
        run(uploader->flush());
        // The server keeps its requests across all cases, so each case counts from the total
        // reached before it.
        EXPECT_EQ(server.requests().size() - before, c.requests);
        before = server.requests().size();
        const auto retry = retryOf(*uploader);
        EXPECT_EQ(retry.entries.count(kA), c.trace.empty() ? 0u : 1u);
        if (c.trace.empty()) EXPECT_EQ(traceText(), "");
        else EXPECT_NE(traceText().find("remote diagnostic upload deferred " + c.trace + "\n"), std::string::npos);
        EXPECT_TRUE(bindingsOf(*uploader)[0].acknowledged.empty());
    }
}

// The refusal comes before a connection is opened, so the bearer token never travels unencrypted.
// It is booked like a failed upload, with status 0 because there was no answer.
TEST_F(RemoteDiagnosticUploaderDirectTest, APlainHttpBaseURLSendsNothing) {
    LoopbackHttpServer plain;
    auto uploader = started(plain.url("/"));
    run(uploader->flush());
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(plain.connectionCount(), 0u);
    EXPECT_EQ(retryOf(*uploader).entries.count(kA), 1u);
    EXPECT_NE(traceText().find("remote diagnostic upload deferred http=0\n"), std::string::npos);
}

}  // namespace
}  // namespace lumorra::webrtc
