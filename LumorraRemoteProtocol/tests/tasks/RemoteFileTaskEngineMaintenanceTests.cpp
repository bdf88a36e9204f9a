/*
 * Drives the engine over a scripted link, advancing a test clock by hand, to pin down when a
 * silent receipt is given up and when old sidecars leave the receiving directory. In the fixture,
 * start attaches a host, accepted opens an upload and chunk feeds it; timedOut then reads the
 * outcome from the sent messages, while holds probes the engine itself. Because the tests move
 * rig.clock themselves, each expected sweep falls at an exact offset from the attach. The last
 * test needs no engine: it calls the purge directly on real files with backdated times.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Engine = RemoteFileTaskEngine;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using testing::ScriptedSender;

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Sets only the modification time: UTIME_OMIT leaves the access time as it was, and a symbolic
// link would be changed itself, not its target. The time is split as utimensat wants it, so 1.25 s
// after the epoch becomes 1 second and 250,000,000 nanoseconds. The casts round toward zero, so
// `at` must not lie before the epoch or the nanoseconds would come out negative.
void setModified(const fs::path& file, core::WallPoint at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct ::timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<::time_t>(seconds.count());
    times[1].tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // A failure here ends only this helper; the calling test runs on with the file's time
    // unchanged.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class RemoteFileTaskEngineSweepTest : public ::testing::Test {
public:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    fs::path inbox = rig.home.path() / "Downloads";
    std::shared_ptr<Engine> engine;

    void SetUp() override {
        fs::create_directories(inbox);
        // Both arguments are ignored, so whatever a put names, its files land under inbox, where
        // the tests look for them.
        rig.fileSystem->onReceiveDirectory = [this](const std::optional<std::string>&,
                                                    const std::vector<std::string>&) { return inbox; };
        // Gives no figure at all, which keeps the real disk's free space out of the results.
        rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    }
    void TearDown() override {
        // The attach test closes its engine and leaves the pointer set, so close has to bear a
        // second call here. The grid test resets the pointer after each row instead.
        if (engine) rig.run(engine->close());
    }
    // The role and configuration are read from the rig at this point, and the sweep grid counts
    // from this attach, so a test sets its time-out and link beforehand.
    void start() {
        engine = rig.make(RemoteFileTaskRole::host);
        rig.run(engine->attach(link->sender()));
    }
    void deliver(const M& message) {
        engine->receive(RemoteFileFrameCodec::encode(message));
        rig.clock.runUntilIdle();
    }
    // An upload accepted at 0, now.
    core::Uuid accepted(const std::string& name) {
        const core::Uuid id = core::Uuid::random();
        deliver(M{M::Put{RemoteFilePut{id, core::Uuid::random(), std::nullopt, {name}, false, 1'000, 0,
                                       RemoteFileConflictStrategy::keepBoth}}});
        EXPECT_EQ(link->messages().back(), (M{M::Accept{id, 0}}));
        return id;
    }
    // Carries 100 of the 1,000 bytes that accepted announced: enough to count as progress, too few
    // to complete the file.
    void chunk(const core::Uuid& id, std::uint64_t offset) {
        engine->receive(RemoteFileFrameCodec::encodeChunk(id, offset, std::vector<std::uint8_t>(100, 1)));
        rig.clock.runUntilIdle();
    }
    bool timedOut(const core::Uuid& id) const {
        for (const auto& m : link->messages())
            if (m == M{M::Failed{id, Failure::timeout()}}) return true;
        return false;
    }
    // Whether the engine still holds a receipt of `id`: a version-1 offer of that id is then its own
    // (and means nothing to it), else it goes on to the version-1 engine.
    bool holds(const core::Uuid& id) {
        // The probe leaves a trace: an offer the engine does not claim is added to the version-1
        // engine's received list. Comparing the count before and after shows which way it went.
        const auto before = rig.legacy->received().size();
        rig.deliver(engine, M{M::Offer{id, "x", 1, std::string(64, 'a')}});
        return rig.legacy->received().size() == before;
    }
};

// A sweep only ends receipts already idle for the whole time-out, so the end comes at the first
// grid point at or after that moment. With 120 s, a receipt accepted at 1 s is due at 121 s; the
// sweep at 120 s sees 119 s and passes it over, and the one at 150 s ends it. With 200 s it is due
// at 201 s and ends at 210 s, where a 50 s period would have waited until 250 s.
TEST_F(RemoteFileTaskEngineSweepTest, SweepsRunOnAGridFromTheFirstAttach) {
    struct Row {
        core::Duration timeout;
        core::Duration sweptAt;  // for a receipt accepted 1 s after the attach
    };
    // Periods: 30 s for 120 s, 10 s for 40 s, 30 s (not 50 s) for 200 s.
    const std::vector<Row> rows{{120s, 150s}, {40s, 50s}, {200s, 210s}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(row.timeout).count());
        rig.configuration.incomingIdleTimeout = row.timeout;
        link = ScriptedSender::create();
        start();
        rig.clock.advance(1s);
        const auto id = accepted("a.bin");
        // The clock already stands at 1 s, hence the subtraction: this stops 1 ms short of the
        // expected sweep, and the next step lands exactly on it.
        rig.clock.advance(row.sweptAt - 1s - 1ms);
        EXPECT_FALSE(timedOut(id));
        rig.clock.advance(1ms);
        EXPECT_TRUE(timedOut(id));
        rig.run(engine->close());
        engine.reset();
    }
}

TEST_F(RemoteFileTaskEngineSweepTest, AQuietReceiptEndsAfterTheTimeOutWithItsFilesKept) {
    start();
    const auto quiet = accepted("quiet.bin");
    const auto busy = accepted("busy.bin");
    // Both receipts start at 0 and only one gets a chunk, at 1 s, so the same sweep finds them on
    // either side of the limit. Exactly 120 s of silence is enough to end a receipt.
    rig.clock.advance(1s);
    chunk(busy, 0);
    rig.clock.advance(119s);  // the sweep at 120 s: 120 s and 119 s without progress
    EXPECT_TRUE(timedOut(quiet));
    EXPECT_FALSE(holds(quiet));
    EXPECT_FALSE(timedOut(busy));
    EXPECT_TRUE(holds(busy));
    // The sweep at 150 s finds 149 s without progress. The offer sent by holds at 120 s must not
    // count as progress, or only 30 s would have passed.
    rig.clock.advance(30s);
    EXPECT_TRUE(timedOut(busy));

    // Timing out drops the receipt from memory only. The partial and its sidecar stay on disk, and
    // they are what lets the same id be accepted at 100, the length of its one chunk, further
    // down.
    EXPECT_TRUE(fs::exists(inbox / Engine::partialFileName(quiet)));
    EXPECT_TRUE(fs::exists(engine->partials() / (quiet.upperText() + ".json")));
    EXPECT_TRUE(rig.audits.empty());
    // The sender may resume where it stopped.
    deliver(M{M::Put{RemoteFilePut{busy, core::Uuid::random(), std::nullopt, {"busy.bin"}, false, 1'000, 0,
                                   RemoteFileConflictStrategy::keepBoth}}});
    EXPECT_EQ(link->messages().back(), (M{M::Accept{busy, 100}}));
}

// Without the keep-alive the receipt would end at 120 s. Hashing at 100 s moves the due time to
// 220 s, so the sweep at 210 s spares it and the one at 240 s, after 140 s of silence, ends it.
TEST_F(RemoteFileTaskEngineSweepTest, HashingPostponesTheSweepByAWholeTimeOut) {
    start();
    const auto id = accepted("a.bin");
    rig.clock.advance(100s);
    deliver(M{M::Hashing{id}});
    rig.clock.advance(110s);  // the sweep at 210 s: 110 s since the keep-alive
    EXPECT_FALSE(timedOut(id));
    rig.clock.advance(30s);
    EXPECT_TRUE(timedOut(id));
}

TEST_F(RemoteFileTaskEngineSweepTest, AttachesStartOneSweeperAndOnePurge) {
    // Writes a sidecar already 48 hours old by the rig's clock, so that any purge running after
    // this call would remove it.
    const auto sidecar = [this](const char* name) {
        fs::create_directories(rig.home.path() / "Library/Application Support/Lumorra/FileTransfer/receiving");
        const auto path =
            rig.home.path() / "Library/Application Support/Lumorra/FileTransfer/receiving" / name;
        writeText(path, "{}");
        setModified(path, rig.clock.wall() - 48h);
        return path;
    };
    const auto first = sidecar("first.json");
    start();
    EXPECT_FALSE(fs::exists(first));
    // Placed after the first attach has purged. Its survival through a detach and two more
    // attaches shows that none of them purges again.
    const auto second = sidecar("second.json");
    rig.run(engine->detach());
    rig.run(engine->attach(link->sender()));
    rig.run(engine->attach(ScriptedSender::create()->sender()));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(rig.clock.pendingWaits(), 1u);  // one sweeper asleep
    rig.run(engine->close());
    // Closing must also wake or cancel the sleeping sweeper, leaving no wait behind on the clock.
    EXPECT_EQ(rig.clock.pendingWaits(), 0u);
}

// A controller runs no maintenance: its first download's preparation purges.
TEST_F(RemoteFileTaskEngineSweepTest, TheFirstPreparationPurgesWhenNoAttachDidYet) {
    const auto partials = rig.home.path() / "Library/Application Support/Lumorra/FileTransfer/receiving";
    fs::create_directories(partials);
    const auto stale = partials / "stale.json";
    writeText(stale, "{}");
    setModified(stale, rig.clock.wall() - 48h);
    engine = rig.make(RemoteFileTaskRole::controller);
    rig.run(engine->attach(link->sender()));
    // Attaching as a controller has left the stale sidecar alone, so its removal below can only
    // come from the steps after this point.
    EXPECT_TRUE(fs::exists(stale));
    const auto ids = rig.run(engine->download({{"/r/a.bin", false, 10, 0, RemoteFileURL{inbox.string()},
                                               RemoteFileConflictStrategy::keepBoth}}));
    // The engine chose this id when the download was queued; the put must quote it, with the
    // task's id, to be taken as the answer to that download.
    const auto file = rig.task(engine, ids.at(0))->files.at(0).id;
    deliver(M{M::Put{RemoteFilePut{file, ids.at(0), std::nullopt, {"a.bin"}, false, 10, 0,
                                   RemoteFileConflictStrategy::keepBoth}}});
    EXPECT_EQ(link->messages().back(), (M{M::Accept{file, 0}}));
    EXPECT_FALSE(fs::exists(stale));
}

// The limit is strict: a sidecar aged exactly 86,400 s stays and one of 86,401 s goes. A partial
// is deleted only when a readable sidecar names it and its name matches that sidecar's own id;
// with unreadable content the sidecar goes and the partial stays. Files that are not sidecars,
// such as notes.txt, stay at any age.
TEST(RemoteFileTaskEnginePurgeTest, RemovesSidecarsOlderThanADayAndTheirOwnPartialsOnly) {
    lumorra::testing::TemporaryHome home;
    const auto partials = home.path() / "receiving";
    const auto inbox = home.path() / "Downloads";
    fs::create_directories(partials);
    fs::create_directories(inbox);
    const core::WallPoint now = std::chrono::system_clock::now();

    struct Row {
        std::string name;
        bool kept;
        std::optional<bool> partialKept;  // the partial file its content names, if any
        std::chrono::seconds age;
        bool decodable = true;
        bool namesOwnPartial = true;
    };
    const auto id = [] { return core::Uuid::random().upperText(); };
    const std::vector<Row> rows{
        {id() + ".json", true, true, 86'400s},
        {id() + ".json", false, false, 86'401s},
        {id() + ".done.json", false, std::nullopt, 86'401s},
        {id() + ".json", false, true, 86'401s, false},
        {"notes.txt", true, std::nullopt, 86'400s * 30},
        // A sidecar is a file on disk: it may not make the purge delete what is not its own partial.
        {id() + ".json", false, true, 86'401s, true, false},
    };
    std::vector<fs::path> named;
    for (const auto& row : rows) {
        const auto sidecar = partials / row.name;
        fs::path part;
        if (row.partialKept) {
            // The first 36 characters are the id's text, without the extension.
            const std::string stem = row.name.substr(0, 36);
            part = row.namesOwnPartial ? inbox / (".lumorra-" + stem + ".part") : inbox / "important.txt";
            writeText(part, "bytes");
        }
        // Pushed for rows without a partial too, as an empty path, so that named and rows share
        // their indices in the checks below.
        named.push_back(part);
        if (row.name.ends_with(".done.json")) {
            writeText(sidecar, R"({"path":"/x","size":1,"modifiedMs":0,"savedName":"x"})");
        } else if (row.decodable && row.partialKept) {
            writeText(sidecar, R"({"part":")" + part.string() + R"(","size":5,"modifiedMs":0,"createdMs":0})");
        } else {
            writeText(sidecar, "not json");
        }
        setModified(sidecar, now - row.age);
    }
    Engine::purgeExpiredPartials(partials, now);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(fs::exists(partials / rows[i].name), rows[i].kept);
        if (rows[i].partialKept) {
            EXPECT_EQ(fs::exists(named[i]), *rows[i].partialKept);
        }
    }

    Engine::purgeExpiredPartials(home.path() / "missing", now);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace lumorra::protocol
