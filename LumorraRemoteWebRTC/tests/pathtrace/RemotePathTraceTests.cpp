/*
 * Tests the life of a trace from creation to its terminal chunk, along with the pruning of its
 * folder and the saving of clock samples. Time comes from a manual clock, so a tick happens when a
 * test advances it, and files go through a file system that can be told to fail. Most tests record
 * events, flush or advance the clock, then decode the chunk files of that trace's epoch and check
 * their order and counters. A trace's first write yields a chunk with "begin" and, for a trace
 * without a parent, an empty probe chunk as well, which explains many of the expected counts.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::FaultPoint;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Values = std::map<std::string, double>;

constexpr const char* kSession = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Gives each test its own home folder, file system and clock, so counts of file operations start
// afresh. Traces are locals of the tests and are released before these members go.
class PathTrace : public ::testing::Test {
protected:
    // The file system is passed in so that tests can count its operations and make one of them
    // fail.
    std::shared_ptr<RemotePathTrace> make(double duration = 180, int maximumPending = 1024,
                                          std::optional<std::string> parentEpoch = std::nullopt,
                                          std::string_view session = kSession) {
        return RemotePathTrace::create(session, "host", directory, duration, maximumPending, std::move(parentEpoch),
                                       false, clock, runtime.blocking(), fs);
    }

    // Starts a flush and runs the queued work until the task is done. A failed ASSERT leaves this
    // helper but not the calling test.
    void flush(RemotePathTrace& trace) {
        TestTask<> task(runtime.main(), trace.flush());
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded()) << task.done() << lumorra::testing::errorCode(task.error());
    }

    // The chunk files of `epoch` in this folder, by index.
    std::vector<RemotePathChunk> chunks(const std::string& epoch) const {
        std::vector<RemotePathChunk> found;
        // The folder is made by the first write, not by creation, so its absence means that no
        // chunk exists yet.
        if (!std::filesystem::exists(directory)) return found;
        for (const std::string& name : lumorra::testing::namesIn(directory)) {
            // Several traces can share the folder; the epoch in the file name tells their chunks
            // apart.
            if (name.find(epoch) == std::string::npos) continue;
            const auto bytes = lumorra::testing::contentOf(directory / name);
            RemotePathChunk chunk = RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes));
            // Every chunk read this way is also checked for its name: session, epoch and index
            // must agree with the content.
            EXPECT_EQ(name, chunk.sessionID + "-" + chunk.epoch + "-" + std::to_string(chunk.index) + ".json");
            found.push_back(std::move(chunk));
        }
        // Numeric order matters from index 10 on, where the order of the names as text differs.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        return found;
    }

    std::vector<std::string> stagesOf(const RemotePathChunk& chunk) const {
        std::vector<std::string> stages;
        for (const auto& event : chunk.events) stages.push_back(event.stage);
        return stages;
    }

    // Seconds as a double, the form in which event times are stored, so tests can compare them
    // exactly.
    double uptime() const { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); }
    double wall() const { return std::chrono::duration<double>(clock.wall().time_since_epoch()).count(); }

    // The order of these members matters: the directory is derived from the home, and the clock is
    // built on the runtime. Members are constructed from top to bottom and destroyed in reverse.
    lumorra::testing::TemporaryHome home;
    std::filesystem::path directory = home.path() / "Library" / "traces";
    FaultInjectingFileSystem fs;
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(PathTrace, FullBufferCountsDroppedCumulativelyAndTheFirstTickProbes) {
    const double created = uptime();
    const double createdWall = wall();
    auto trace = make(180, 2);
    ASSERT_TRUE(trace);
    // The buffer holds 2 events and "begin" already takes one place. The push at time 5 fills it,
    // and those at 6, 7 and 8 are dropped, which gives the count of 3.
    for (int n = 0; n < 4; ++n) trace->record("sourcePush", 5 + n, {{"rtp", n}});
    clock.advance(1s);

    auto written = chunks(trace->epoch());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(stagesOf(written[0]), (std::vector<std::string>{"begin", "sourcePush"}));
    EXPECT_EQ(written[0].events[0].time, created);
    EXPECT_EQ(written[0].events[0].values, (Values{{"wallTime", createdWall}}));
    EXPECT_EQ(written[0].events[1], (RemotePathEvent{"sourcePush", 5, {{"rtp", 0}}}));
    EXPECT_EQ(written[0].dropped, 3);
    EXPECT_FALSE(written[0].terminal);
    // The same tick's clock probe.
    EXPECT_EQ(written[1].index, 1);
    EXPECT_TRUE(written[1].events.empty());
    EXPECT_EQ(written[1].dropped, 3);

    // This event goes out as chunk 2 at the next tick, without a probe because the last one is
    // only a second old. The stop then adds chunk 3, so four files are expected. The dropped count
    // does not start again with a new chunk.
    trace->record("sourcePush", 9, {});
    clock.advance(1s);
    trace->stop();
    clock.runUntilIdle();
    written = chunks(trace->epoch());
    ASSERT_EQ(written.size(), 4u);
    for (const auto& chunk : written) {
        EXPECT_GE(chunk.dropped, 3);
        EXPECT_EQ(chunk.sessionID, kSession);
        EXPECT_EQ(chunk.role, "host");
        EXPECT_EQ(chunk.sdk, "144.7559.11");
        EXPECT_FALSE(chunk.parentEpoch);
    }
    EXPECT_TRUE(written.back().terminal);
}

TEST_F(PathTrace, OnlyARootTraceWritesEmptyProbeChunksAndAtMostEvery30Seconds) {
    auto root = make();
    // Passing the root's epoch as the parent is what makes this trace a child.
    auto child = make(180, 1024, root->epoch());
    ASSERT_TRUE(root && child);
    clock.advance(1s);
    // The root: its "begin" chunk and a probe; the child: its "begin" chunk only.
    EXPECT_EQ(chunks(root->epoch()).size(), 2u);
    EXPECT_EQ(chunks(child->epoch()).size(), 1u);

    // The first probe was written at 1 s. Now, at 30 s, only 29 s have passed and nothing new
    // appears; one more second makes it 30 and the next probe is due.
    clock.advance(29s);
    EXPECT_EQ(chunks(root->epoch()).size(), 2u);
    clock.advance(1s);
    auto written = chunks(root->epoch());
    ASSERT_EQ(written.size(), 3u);
    EXPECT_TRUE(written[2].events.empty());

    // A child writes no empty probes, but its terminal chunk is written even when it has no
    // events, so a reader can tell that the trace ended.
    child->stop();
    clock.runUntilIdle();
    const auto childChunks = chunks(child->epoch());
    ASSERT_EQ(childChunks.size(), 2u);
    EXPECT_EQ(childChunks[0].parentEpoch, root->epoch());
    EXPECT_TRUE(childChunks[1].terminal);
    EXPECT_TRUE(childChunks[1].events.empty());
}

TEST_F(PathTrace, StopWritesOneTerminalChunkAndNothingAfterwards) {
    auto trace = make();
    // Writes the "begin" chunk and the probe, so the terminal chunk will be the third.
    flush(*trace);
    ASSERT_EQ(chunks(trace->epoch()).size(), 2u);

    trace->stop();
    // The second stop must not add another terminal chunk.
    trace->stop();
    clock.runUntilIdle();
    auto written = chunks(trace->epoch());
    ASSERT_EQ(written.size(), 3u);
    EXPECT_TRUE(written[2].terminal);
    EXPECT_TRUE(written[2].events.empty());
    // No wait is left on the clock, so the trace's timer has ended with the stop.
    EXPECT_EQ(clock.pendingWaits(), 0u);

    // After the terminal chunk, recording, stopping, flushing and the passing of time all leave
    // the files as they are.
    trace->record("sourcePush", 1, {});
    trace->stop();
    flush(*trace);
    clock.advance(60s);
    EXPECT_EQ(chunks(trace->epoch()).size(), 3u);
}

TEST_F(PathTrace, FinishesByItselfAtTheFirstTickAfterItsDuration) {
    auto trace = make(180);
    clock.advance(179s);
    auto written = chunks(trace->epoch());
    ASSERT_FALSE(written.empty());
    EXPECT_FALSE(written.back().terminal);

    // Recorded at 179 s and still in the buffer when the trace ends. The tick at 180 s already
    // counts as the end, and its terminal chunk carries the event instead of losing it.
    trace->record("decoderOutput", 1, {{"fps", 60}});
    clock.advance(1s);
    written = chunks(trace->epoch());
    EXPECT_TRUE(written.back().terminal);
    EXPECT_EQ(stagesOf(written.back()), std::vector<std::string>{"decoderOutput"});
    EXPECT_EQ(clock.pendingWaits(), 0u);

    const std::size_t count = written.size();
    // The trace has finished by itself, so a late stop adds nothing.
    trace->stop();
    clock.advance(10s);
    EXPECT_EQ(chunks(trace->epoch()).size(), count);
}

TEST_F(PathTrace, AReleasedTraceCancelsItsTimerAndWritesNothingMore) {
    auto trace = make();
    // Copied first, because the trace is gone when the files are looked up.
    const std::string epoch = trace->epoch();
    trace->record("sourcePush", 1, {});
    // Releasing is not stopping: the buffered "begin" and the push are discarded without a
    // terminal chunk. A pending timer must not keep the trace alive, so no wait may remain.
    trace.reset();
    clock.runUntilIdle();
    EXPECT_EQ(clock.pendingWaits(), 0u);
    clock.advance(5s);
    EXPECT_TRUE(chunks(epoch).empty());
}

// Invalid events are ignored without being counted: with room for one event beside "begin", the one
// valid event fills the buffer and only the extra valid event after it is dropped.
TEST_F(PathTrace, RefusesInvalidEventsWithoutCountingThem) {
    auto trace = make(180, 2);
    // One value more than an event may carry; the same set without "version" is accepted further
    // down.
    Values thirteen;
    for (const char* name : {"rtp", "sourceNs", "captureMs", "bytes", "key", "kbps", "fps", "nativeKbps", "nativeFps",
                             "result", "missing", "pumpDropped", "version"})
        thirteen[name] = 1;
    struct Case {
        const char* stage;
        double time;
        Values values;
    };
    // The rows cover too many values, an unknown value name, an unknown stage, a negative or
    // non-finite time, and values that are too large or infinite. If any of them were accepted it
    // would take the one free place; if any were counted, the dropped total would exceed 1.
    const Case refused[] = {
        {"sourcePush", 1, thirteen},
        {"sourcePush", 1, {{"height", 1}}},
        {"frameDropped", 1, {}},
        {"sourcePush", -1, {}},
        {"sourcePush", kInfinity, {}},
        {"sourcePush", std::nan(""), {}},
        {"sourcePush", 1, {{"bytes", 1e21}}},
        {"sourcePush", 1, {{"bytes", -1e21}}},
        {"sourcePush", 1, {{"bytes", kInfinity}}},
    };
    for (const Case& c : refused) trace->record(c.stage, c.time, c.values);
    Values twelve = thirteen;
    twelve.erase("version");
    trace->record("nativeRtpSend", 0, twelve);
    // This event is valid, as its values lie on the accepted limit of 1e20 in both directions, but
    // the buffer is full. Being counted as dropped is what distinguishes it from the refused
    // events.
    trace->record("sourcePush", 0, {{"bytes", 1e20}, {"rtp", -1e20}});
    flush(*trace);

    const auto written = chunks(trace->epoch());
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(stagesOf(written[0]), (std::vector<std::string>{"begin", "nativeRtpSend"}));
    EXPECT_EQ(written[0].events[1].time, 0);
    EXPECT_EQ(written[0].dropped, 1);

    // The flush has emptied the buffer, so an event at the limit is now stored. No probe is due so
    // soon after the first, so the last chunk is the one with this event.
    trace->record("sourcePush", 0, {{"bytes", 1e20}});
    flush(*trace);
    EXPECT_EQ(chunks(trace->epoch()).back().events.at(0).values.at("bytes"), 1e20);
}

TEST_F(PathTrace, CreationRefusesArgumentsOutsideTheirRanges) {
    struct Case {
        const char* name;
        std::string session;
        std::string role;
        double duration;
        int maximumPending;
        bool created;
    };
    // Accepted are durations above 0 and up to 600, buffers from 1 to 1024, session ids in the
    // plain hyphenated UUID form and the roles "host" and "controller" in exactly this case. NaN
    // needs its own row because every ordered comparison with it is false, so a check written as
    // "too small or too large" would let it through.
    const Case cases[] = {
        {"limits", kSession, "controller", 600, 1024, true},
        {"smallest buffer", kSession, "host", 0.5, 1, true},
        {"duration above 600", kSession, "host", 600.5, 1024, false},
        {"duration 0", kSession, "host", 0, 1024, false},
        {"duration NaN", kSession, "host", std::nan(""), 1024, false},
        {"buffer 1025", kSession, "host", 180, 1025, false},
        {"buffer 0", kSession, "host", 180, 0, false},
        {"no UUID", "e621e1f8c36c495a93fc0c247a3e6e5f", "host", 180, 1024, false},
        {"UUID with braces", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}", "host", 180, 1024, false},
        {"other role", kSession, "Host", 180, 1024, false},
    };
    for (const Case& c : cases) {
        auto trace = RemotePathTrace::create(c.session, c.role, directory, c.duration, c.maximumPending, std::nullopt,
                                             false, clock, runtime.blocking(), fs);
        // A refusal is reported as a null pointer, not as an exception.
        EXPECT_EQ(trace != nullptr, c.created) << c.name;
    }
    clock.runUntilIdle();
    // Creating a trace does not touch the disk; even the accepted ones were released here before
    // their first write.
    EXPECT_FALSE(std::filesystem::exists(directory));

    auto upper = make(180, 1024, std::nullopt, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(upper);
    // The session id is converted to lower case, so the file names and the chunks carry one
    // spelling whatever the caller passed.
    EXPECT_EQ(upper->sessionID(), kSession);
    EXPECT_EQ(upper->epoch(), core::Uuid::fromText(upper->epoch())->lowerText());
    flush(*upper);
    EXPECT_EQ(chunks(upper->epoch()).at(0).sessionID, kSession);
}

TEST_F(PathTrace, WritesOwnerOnlyFilesThroughATemporaryThatNeverStays) {
    auto trace = make();
    flush(*trace);
    // Only the owner can enter the folder or read the files, as the modes are compared exactly.
    EXPECT_EQ(lumorra::testing::modeOf(directory), 0700u);
    for (const std::string& name : lumorra::testing::namesIn(directory)) {
        EXPECT_TRUE(name.ends_with(".json")) << name;
        EXPECT_EQ(lumorra::testing::modeOf(directory / name), 0600u) << name;
    }
    // One rename for each of the two chunks: a chunk is written under a temporary name and then
    // moved to its final one, so a reader never finds a half-written .json file.
    EXPECT_EQ(fs.count(core::FileOperation::rename), 2);
}

TEST_F(PathTrace, AFailedWriteCountsAndLeavesAGapInTheIndex) {
    auto trace = make();
    flush(*trace);  // chunks 0 and 1
    // Operations are counted from 1, so the present count plus one selects the very next rename.
    fs.inject(FaultPoint{core::FileOperation::rename, fs.count(core::FileOperation::rename) + 1,
                         lumorra::testing::Fault::fail});
    trace->record("sourcePush", 2, {});
    flush(*trace);  // chunk 2 fails
    trace->record("sourcePush", 3, {});
    flush(*trace);

    const auto written = chunks(trace->epoch());
    ASSERT_EQ(written.size(), 3u);
    // The failed chunk uses up its index, so the files are 0, 1 and 3. The gap shows a reader that
    // a chunk is missing, and the failure count in the next chunk says why.
    EXPECT_EQ(written[2].index, written[1].index + 2);
    EXPECT_EQ(written[2].writeFailures, 1);
    // The event at time 2 was in the failed chunk and is not written again; the next chunk starts
    // with the event at time 3.
    EXPECT_EQ(written[2].events.at(0).time, 3);
    for (const std::string& name : lumorra::testing::namesIn(directory)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// Adds files of a chosen size and age to the trace folder. Ages are measured against the manual
// clock, which pruning also receives, so the limits do not depend on when the tests run.
class PathPrune : public PathTrace {
protected:
    // A file of `size` bytes (sparse: it takes no disk) last modified `age` before the clock's wall time.
    void place(const std::string& name, off_t size, std::chrono::seconds age) {
        // Needed because no trace may have written yet, and the folder would then not exist.
        std::filesystem::create_directories(directory);
        const auto path = directory / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        const auto when = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch() - age);
        // The access time and the modification time. They are set after the size, because changing
        // the size would reset the modification time to the present.
        const struct ::timespec times[2] = {{when.count(), 0}, {when.count(), 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    bool present(const std::string& name) const { return std::filesystem::exists(directory / name); }
};

// The age limit lies between 23 and 25 hours, and it applies to .json and .tmp files whose names
// do not begin with a dot.
TEST_F(PathPrune, RemovesOnlyOldChunkAndTemporaryFilesAtTheNextWrite) {
    place("old.json", 10, 25h);
    place("old.tmp", 10, 25h);
    place("old.log", 10, 25h);
    place(".hidden.json", 10, 25h);
    place("recent.json", 10, 23h);
    // An old folder that merely carries a chunk's extension is left alone, not a reason to fail the write.
    std::filesystem::create_directories(directory / "folder.json");
    // Ages the folder like the old files, so that its kind and not its recent date is what keeps
    // it.
    const auto when = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch() - 25h);
    const struct ::timespec times[2] = {{when.count(), 0}, {when.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (directory / "folder.json").c_str(), times, 0), 0);
    auto trace = make();
    // Pruning runs as part of writing a chunk, so a flush is enough to trigger it.
    flush(*trace);
    EXPECT_FALSE(present("old.json"));
    EXPECT_FALSE(present("old.tmp"));
    EXPECT_TRUE(present("old.log"));
    EXPECT_TRUE(present(".hidden.json"));
    EXPECT_TRUE(present("recent.json"));
    EXPECT_TRUE(present("folder.json"));
    EXPECT_EQ(chunks(trace->epoch()).size(), 2u);
}

TEST_F(PathPrune, CutsRecentChunksOldestFirstToAtMost128MiB) {
    constexpr off_t kMiB = 1 << 20;
    // 65 files of 2 MiB (130 MiB), the first the oldest; a large log file does not count.
    for (int n = 0; n < 65; ++n) place("chunk-" + std::to_string(n) + ".json", 2 * kMiB, std::chrono::seconds(600 - n));
    // Older than every chunk and large enough to bring the total to 194 MiB, so counting it would
    // cost many more chunks.
    place("native.log", 64 * kMiB, 3600s);
    RemotePathTrace::prune(directory, clock, fs);
    EXPECT_FALSE(present("chunk-0.json"));
    for (int n = 1; n < 65; ++n) EXPECT_TRUE(present("chunk-" + std::to_string(n) + ".json")) << n;
    EXPECT_TRUE(present("native.log"));

    // Exactly 128 MiB stay as they are.
    RemotePathTrace::prune(directory, clock, fs);
    EXPECT_TRUE(present("chunk-1.json"));
}

TEST_F(PathPrune, ThrowsTheFirstFileError) {
    EXPECT_THROW(RemotePathTrace::prune(directory / "missing", clock, fs), core::FileError);
    place("old.json", 10, 25h);
    // The first unlink on this file system is the one for old.json, since the call on the missing
    // folder had nothing to remove.
    fs.inject(FaultPoint{core::FileOperation::unlink, 1, lumorra::testing::Fault::fail});
    EXPECT_THROW(RemotePathTrace::prune(directory, clock, fs), core::FileError);
    EXPECT_TRUE(present("old.json"));
}

TEST_F(PathTrace, RecordsEveryStageOfTheVideoPathWithItsValues) {
    auto trace = make();
    // The list is both the input and the expected result. It includes a stage without values, a
    // negative result and 4294967295, the largest unsigned 32-bit number, which a double holds
    // exactly.
    const std::vector<std::pair<std::string, Values>> stages = {
        {"sourcePush", {{"sourceNs", 1.5e12}, {"pumpDropped", 2}}},
        {"sourceSubmit", {{"sourceNs", 1.5e12}}},
        {"encoderInput", {{"rtp", 4294967295.0}, {"sourceNs", 1.5e12}, {"key", 1}}},
        {"nativeRate", {{"kbps", 2500}, {"fps", 30}, {"nativeKbps", 4000}, {"nativeFps", 60}}},
        {"encoderOutput", {{"rtp", 90000}, {"captureMs", 1500000.25}, {"bytes", 14336}, {"key", 0}}},
        {"decoderStart", {{"result", 0}}},
        {"decoderInput", {{"rtp", 90000}, {"bytes", 14336}, {"missing", 1}, {"key", 1}}},
        {"decoderOutput", {{"rtp", 90000}}},
        {"decoderResult", {{"rtp", 90000}, {"result", -1}}},
        {"decoderRelease", {}},
        {"sinkCallback", {{"rtp", 90000}, {"pumpDropped", 0}}},
        {"storeAccepted", {{"rtp", 90000}, {"version", 7}}},
        {"storeRejected", {{"rtp", 93000}, {"result", 2}}},
    };
    for (std::size_t i = 0; i < stages.size(); ++i) trace->record(stages[i].first, 10 + double(i), stages[i].second);
    flush(*trace);

    const auto written = chunks(trace->epoch());
    ASSERT_FALSE(written.empty());
    const auto& events = written[0].events;
    // The buffer of 1,024 has room for all of them, so they arrive in one chunk in the order of
    // recording, shifted by one place.
    ASSERT_EQ(events.size(), stages.size() + 1);  // after "begin"
    for (std::size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE(stages[i].first);
        EXPECT_EQ(events[i + 1].stage, stages[i].first);
        EXPECT_EQ(events[i + 1].time, 10 + double(i));
        EXPECT_EQ(events[i + 1].values, stages[i].second);
    }
    EXPECT_EQ(written[0].dropped, 0);
}

TEST_F(PathTrace, ClockChunkIsATerminalChunkOfItsOwnEpoch) {
    auto trace = make();
    flush(*trace);
    // Index 1 is the empty probe chunk. The sample names its epoch, which is how the saved clock
    // refers back to the trace it belongs to.
    const RemotePathChunk uploaded = chunks(trace->epoch()).at(1);
    const RemotePathClock sample{.c1 = 1001, .c4 = 1001.25, .s2 = 1'700'000'000.1, .s3 = 1'700'000'000.15,
                                 .node = std::string(64, 'f'), .epoch = uploaded.epoch};
    RemotePathTrace::saveClock(sample, uploaded, directory, clock, fs);

    std::vector<RemotePathChunk> clockChunks;
    for (const std::string& name : lumorra::testing::namesIn(directory)) {
        // The clock chunk has a new epoch of its own, so a file name without the trace's epoch
        // must belong to it.
        if (name.find(trace->epoch()) != std::string::npos) continue;
        clockChunks.push_back(RemotePathChunk::decode(std::span<const std::uint8_t>(*lumorra::testing::contentOf(directory / name))));
        EXPECT_EQ(name, std::string(kSession) + "-" + clockChunks.back().epoch + "-0.json");
    }
    ASSERT_EQ(clockChunks.size(), 1u);
    const RemotePathChunk& chunk = clockChunks[0];
    // As the only chunk of its epoch it is both the first and the last: index 0 and terminal. It
    // takes session and role from the uploaded chunk but has no parent epoch.
    EXPECT_EQ(chunk.index, 0);
    EXPECT_TRUE(chunk.terminal);
    EXPECT_FALSE(chunk.parentEpoch);
    EXPECT_EQ(chunk.clock, sample);
    EXPECT_NE(chunk.epoch, uploaded.epoch);
    EXPECT_TRUE(chunk.events.empty());
    EXPECT_EQ(chunk.role, "host");
    EXPECT_EQ(chunk.createdAt, wall());

    // No folder is made for it, and a session id that is no UUID never names a file.
    EXPECT_THROW(RemotePathTrace::saveClock(sample, uploaded, directory / "missing", clock, fs), core::FileError);
    RemotePathChunk foreign = uploaded;
    // Everything else in the copy stays valid, so the session id alone causes the refusal. It
    // becomes part of the file name, and this text would lead out of the folder.
    foreign.sessionID = "../../escape";
    EXPECT_THROW(RemotePathTrace::saveClock(sample, foreign, directory, clock, fs), core::Error);
}

}  // namespace
}  // namespace lumorra::webrtc
