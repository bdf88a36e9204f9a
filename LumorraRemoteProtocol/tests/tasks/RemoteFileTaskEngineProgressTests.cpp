/*
 * Checks how transfer counts turn into speeds, remaining times and published notices. The table
 * test feeds samples straight into measureSpeed, while the fixture runs a controller against a
 * scripted host and a clock moved by hand. Its download helper brings a task to the point where
 * chunk can feed it, and published then reads the latest list of tasks from rig.changes. The
 * remaining tests cover throttling, a count that goes back after a resume, and a host, which
 * publishes nothing.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using Engine = RemoteFileTaskEngine;
using State = RemoteFileTaskState;
using M = RemoteFileMessage;
using testing::ScriptedSender;

TEST(RemoteFileTaskSpeedStep, Table) {
    struct Sample {
        double at;
        std::uint64_t bytes;
    };
    struct Row {
        std::string name;
        std::uint64_t total;
        std::vector<Sample> samples;
        double rate;
        // Empty when the rate is zero, since no remaining time can be worked out; zero when
        // nothing is left to move.
        std::optional<double> eta;
        std::vector<double> kept;  // sample times left in the window
    };
    // The rate is the bytes between the oldest and newest kept samples over the time between them,
    // and the remaining bytes divided by it give the estimate. In the second row the sample at 5 s
    // drops those at 0 and 1 but keeps the one at 2, exactly 3 s old: 3,000,000 bytes in 3 s, then
    // 5,000,000 left, so 5 s. The newest sample and one before it are kept whatever their age. A
    // falling count empties the window down to the new sample, and moving 400 of 100 bytes must
    // give 0, not an unsigned wrap-around.
    const std::vector<Row> rows{
        {"steady", 10'000'000, {{0, 0}, {1, 1'000'000}, {2, 2'000'000}}, 1'000'000, 8.0, {0, 1, 2}},
        {"older than 3 s go", 10'000'000, {{0, 0}, {1, 1'000'000}, {2, 2'000'000}, {5, 5'000'000}}, 1'000'000, 5.0,
         {2, 5}},
        {"a lone old sample stays", 10'000'000, {{0, 0}, {10, 5'000'000}}, 500'000, 10.0, {0, 10}},
        {"a count that went back", 10'000'000, {{0, 0}, {1, 1'000'000}, {2, 500}}, 0, std::nullopt, {2}},
        {"everything moved", 10'000'000, {{0, 0}, {1, 10'000'000}}, 10'000'000, 0.0, {0, 1}},
        {"more moved than planned", 100, {{0, 0}, {1, 400}}, 400, 0.0, {0, 1}},
        {"one sample", 10'000'000, {{3, 4'000}}, 0, std::nullopt, {3}},
        {"nothing moved", 10'000'000, {{0, 7}, {1, 7}}, 0, std::nullopt, {0, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RemoteFileTask task;
        task.state = State::transferring();
        task.totalBytes = row.total;
        // The window lives in the meter and not in the task, so one meter has to serve all the
        // samples of a row and none of the next row's.
        RemoteFileSpeedMeter meter;
        for (const auto& sample : row.samples) {
            task.transferredBytes = sample.bytes;
            Engine::measureSpeed(task, meter, sample.at);
        }
        EXPECT_DOUBLE_EQ(task.bytesPerSecond, row.rate);
        // Must stop the test on a mismatch, as the comparison below dereferences the estimate.
        ASSERT_EQ(task.etaSeconds.has_value(), row.eta.has_value());
        if (row.eta) {
            EXPECT_DOUBLE_EQ(*task.etaSeconds, *row.eta);
        }
        std::vector<double> kept;
        for (const auto& sample : meter.samples) kept.push_back(sample.at);
        EXPECT_EQ(kept, row.kept);
    }
}

// A controller downloading one file from a host scripted by the test, which hands over its chunks at
// the times it chooses.
class RemoteFileTaskEngineProgressTest : public ::testing::Test {
protected:
    RemoteFileTaskEngineProgressTest() {
        // The tests count and read the entries of rig.changes, so the rig has to keep them.
        rig.keepChanges = true;
        rig.fileSystem->onReceiveDirectory = [this](const std::optional<std::string>&,
                                                    const std::vector<std::string>&) { return rig.home.path(); };
        rig.configuration.availableCapacity = [](const std::filesystem::path&) {
            return std::optional<std::uint64_t>();
        };
    }
    ~RemoteFileTaskEngineProgressTest() override {
        // Closes only the member engine, and only if a test made one; an engine held in a local
        // variable is the test's own to close.
        if (engine) rig.run(engine->close());
    }

    // The download is accepted at 0 and waits for its chunks; the task, and its one entry.
    std::pair<core::Uuid, core::Uuid> download(std::uint64_t size) {
        engine = rig.make(RemoteFileTaskRole::controller);
        rig.run(engine->attach(link->sender()));
        const auto ids = rig.run(engine->download(
            {{"/r/file.bin", false, size, 0, RemoteFileURL{rig.home.path().string()}, RemoteFileConflictStrategy::keepBoth}}));
        // The engine gives the entry its id, so the scripted host has to read it back before it
        // can send the matching put.
        const auto file = rig.run(engine->tasks()).at(0).files.at(0).id;
        rig.deliver(engine, M{M::Put{RemoteFilePut{file, ids.at(0), std::nullopt, {"file.bin"}, false, size, 0,
                                                   RemoteFileConflictStrategy::keepBoth}}});
        EXPECT_EQ(link->messages().back(), (M{M::Accept{file, 0}}));
        return {ids.at(0), file};
    }
    void chunk(const core::Uuid& file, std::uint64_t offset, std::size_t size = kChunk) {
        const std::vector<std::uint8_t> bytes(size, 1);
        rig.deliverChunk(engine, file, offset, bytes);
    }
    // Returns a copy of the first task in the latest notice, or in the one `back` places before
    // it. With too few notices the index is out of range and `at` throws.
    RemoteFileTask published(std::size_t back = 0) { return rig.changes.at(rig.changes.size() - 1 - back).at(0); }

    static constexpr std::size_t kChunk = 16'384;
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    std::shared_ptr<Engine> engine;
};

TEST_F(RemoteFileTaskEngineProgressTest, ProgressIsThrottledByDroppingNotDeferring) {
    const auto [task, file] = download(10 * kChunk);
    // Lets the throttle interval since the notices of the download's start run out, so the first
    // chunk is published at once.
    rig.clock.advance(1s);
    const auto start = rig.changes.size();

    chunk(file, 0);
    ASSERT_EQ(rig.changes.size(), start + 1);
    EXPECT_EQ(published().transferredBytes, kChunk);
    EXPECT_EQ(published().files.at(0).transferred, kChunk);
    rig.clock.advance(100ms);
    // Only the notice is lost: the engine still counts these bytes, which is why the pause below
    // reports two chunks, 32,768 bytes.
    chunk(file, kChunk);
    EXPECT_EQ(rig.changes.size(), start + 1);  // dropped
    rig.clock.advance(1s);
    EXPECT_EQ(rig.changes.size(), start + 1);  // and nothing comes later by itself

    // The following notice carries what the dropped one would have.
    rig.run(engine->pause(task));
    ASSERT_EQ(rig.changes.size(), start + 2);
    EXPECT_EQ(published().transferredBytes, 2 * kChunk);
    EXPECT_EQ(published().files.at(0).transferred, 2 * kChunk);
}

TEST_F(RemoteFileTaskEngineProgressTest, SpeedsAreRefreshedAtEachNotice) {
    // The download is the first task in each notice and the restored one the second, which is why
    // the paused task is read at index 1 further down.
    const auto [id, file] = download(10 * kChunk);
    // Another task, paused with a speed saved beside it, shows none.
    RemoteFileTask other;
    other.id = core::Uuid::random();
    other.direction = RemoteFileTaskDirection::download;
    other.source = {RemoteFileSide::remote, "/r/other"};
    other.destination = {RemoteFileSide::local, rig.home.path().string()};
    other.state = State::paused();
    rig.restore(engine, {other});
    EXPECT_EQ(published().bytesPerSecond, 0);  // a single sample
    EXPECT_FALSE(published().etaSeconds);

    rig.clock.advance(1s);
    chunk(file, 0);
    rig.clock.advance(1s);
    chunk(file, kChunk);
    // The samples are 0 bytes at 0 s, one chunk at 1 s and two at 2 s, so the speed is one chunk
    // per second and the eight chunks left take 8 s. The fallback of -1 makes a missing estimate
    // fail the comparison.
    EXPECT_DOUBLE_EQ(published().bytesPerSecond, kChunk);
    EXPECT_DOUBLE_EQ(published().etaSeconds.value_or(-1), 8);
    const auto paused = rig.changes.back().at(1);
    EXPECT_EQ(paused.bytesPerSecond, 0);
    EXPECT_FALSE(paused.etaSeconds);

    // Pausing clears the speed; a resumed run measures from scratch.
    rig.run(engine->pause(id));
    EXPECT_EQ(published().bytesPerSecond, 0);
    EXPECT_FALSE(published().etaSeconds);
    rig.clock.advance(1s);
    rig.run(engine->resume(id));
    EXPECT_EQ(published().state, State::transferring());
    // The two chunks already received must not count as speed: the new run has no earlier sample
    // to compare with.
    EXPECT_EQ(published().bytesPerSecond, 0);
}

// An upload paused after some chunks, whose host then takes it back from an earlier offset: the
// file's count, and its task's, go down by the difference.
TEST_F(RemoteFileTaskEngineProgressTest, AFileThatRestartsLowersItsTask) {
    engine = rig.make(RemoteFileTaskRole::controller);
    rig.run(engine->attach(link->sender()));
    const auto source = rig.home.path() / "up.bin";
    std::ofstream(source, std::ios::binary) << std::string(10 * kChunk, 'u');
    const auto ids = rig.run(engine->upload(
        {RemoteFileUploadRequest(RemoteFileURL{source.string()}, "/dest", RemoteFileConflictStrategy::keepBoth)}));
    const auto id = ids.at(0);
    const auto file = rig.task(engine, id)->files.at(0).id;
    // Three chunks go, the fourth waits in a full channel while the task is paused.
    int chunks = 0;
    // Runs at each call on the link and holds up the fourth, so exactly three chunks, 49,152
    // bytes, are counted before the pause.
    link->onCall([&] {
        if (++chunks == 4) link->backpressure(1);
    });
    rig.deliver(engine, M{M::Accept{file, 0}});
    ASSERT_EQ(rig.task(engine, id)->transferredBytes, 3 * kChunk);
    rig.run(engine->pause(id));
    // Gives the held chunk its chance to be retried. The task is paused by then, so the count has
    // to stay at three chunks.
    rig.clock.advance(Engine::backpressurePause);
    // The hook counts on a local variable and belongs to the first attempt only, so it is removed
    // before the second.
    link->onCall({});
    EXPECT_EQ(rig.task(engine, id)->files.at(0).transferred, 3 * kChunk);

    rig.run(engine->resume(id));
    link->backpressure(1);  // the new attempt's first chunk waits: its count is that of the acceptance
    // The host now has only the first chunk, so the file goes from three chunks to one and the
    // task must lose the same two. Adding the new run on top instead would carry the task past the
    // ten chunks it ends with.
    rig.deliver(engine, M{M::Accept{file, kChunk}});
    const auto resumed = rig.task(engine, id);
    EXPECT_EQ(resumed->files.at(0).transferred, kChunk);
    EXPECT_EQ(resumed->transferredBytes, kChunk);
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_EQ(rig.task(engine, id)->transferredBytes, 10 * kChunk);
}

// Goes through restoring, resuming, pausing, detaching, uploading and closing, with the rig
// keeping its changes, so the empty list at the end covers all of them. The engine is local, hence
// the explicit close.
TEST_F(RemoteFileTaskEngineProgressTest, AHostNeverPublishes) {
    auto host = rig.make(RemoteFileTaskRole::host);
    rig.run(host->attach(link->sender()));
    RemoteFileTask task;
    task.id = core::Uuid::random();
    task.state = State::transferring();
    task.files = {{core::Uuid::random(), {"a"}, false, "/a", 10, 0, 0, {}}};
    rig.run(host->restore(RemoteFileTaskSnapshot({task})));
    rig.run(host->resume(task.id));
    rig.run(host->pauseAll());
    rig.run(host->detach());
    rig.run(host->upload({}));
    rig.run(host->close());
    EXPECT_TRUE(rig.changes.empty());
}

}  // namespace
}  // namespace lumorra::protocol
