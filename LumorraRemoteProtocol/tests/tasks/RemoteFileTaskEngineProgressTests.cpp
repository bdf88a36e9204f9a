#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using Access = RemoteFileTaskEngineTestAccess;
using Engine = RemoteFileTaskEngine;
using State = RemoteFileTaskState;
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
        std::optional<double> eta;
        std::vector<double> kept;  // sample times left in the window
    };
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
        RemoteFileSpeedMeter meter;
        for (const auto& sample : row.samples) {
            task.transferredBytes = sample.bytes;
            Engine::measureSpeed(task, meter, sample.at);
        }
        EXPECT_DOUBLE_EQ(task.bytesPerSecond, row.rate);
        ASSERT_EQ(task.etaSeconds.has_value(), row.eta.has_value());
        if (row.eta) {
            EXPECT_DOUBLE_EQ(*task.etaSeconds, *row.eta);
        }
        std::vector<double> kept;
        for (const auto& sample : meter.samples) kept.push_back(sample.at);
        EXPECT_EQ(kept, row.kept);
    }
}

class RemoteFileTaskEngineProgressTest : public ::testing::Test {
protected:
    RemoteFileTaskEngineProgressTest() { rig.keepChanges = true; }

    testing::FileTaskEngineRig rig;

    // A download of one file over a version-2 link: the task, and its one entry.
    std::pair<core::Uuid, core::Uuid> download(const std::shared_ptr<Engine>& engine, std::uint64_t size) {
        const auto ids = rig.run(engine->download(
            {{"/r/file.bin", false, size, 0, RemoteFileURL{rig.home.path().string()}, RemoteFileConflictStrategy::keepBoth}}));
        const auto tasks = rig.run(engine->tasks());
        return {ids.at(0), tasks.at(0).files.at(0).id};
    }
    RemoteFileTask published(std::size_t back = 0) { return rig.changes.at(rig.changes.size() - 1 - back).at(0); }
};

TEST_F(RemoteFileTaskEngineProgressTest, ProgressIsThrottledByDroppingNotDeferring) {
    auto engine = rig.make(RemoteFileTaskRole::controller);
    const auto [task, file] = download(engine, 1000);
    rig.clock.advance(1s);
    const auto start = rig.changes.size();

    rig.run(Access::addProgress(engine, task, file, 100));
    ASSERT_EQ(rig.changes.size(), start + 1);
    EXPECT_EQ(published().transferredBytes, 100u);
    rig.clock.advance(100ms);
    rig.run(Access::addProgress(engine, task, file, 200));
    EXPECT_EQ(rig.changes.size(), start + 1);  // dropped
    rig.clock.advance(1s);
    EXPECT_EQ(rig.changes.size(), start + 1);  // and nothing comes later by itself

    // Unknown task or file: nothing changes and nothing is published.
    rig.run(Access::addProgress(engine, core::Uuid::random(), file, 900));
    rig.run(Access::addProgress(engine, task, core::Uuid::random(), 900));
    EXPECT_EQ(rig.changes.size(), start + 1);

    // The following notice carries the dropped report's values.
    rig.run(Access::notifyProgress(engine, false));
    ASSERT_EQ(rig.changes.size(), start + 2);
    EXPECT_EQ(published().transferredBytes, 200u);
    EXPECT_EQ(published().files.at(0).transferred, 200u);

    rig.run(Access::notifyProgress(engine, false));
    EXPECT_EQ(rig.changes.size(), start + 2);
    rig.run(Access::notifyProgress(engine, true));
    EXPECT_EQ(rig.changes.size(), start + 3);
}

TEST_F(RemoteFileTaskEngineProgressTest, ASmallerCountLowersTheTaskWithoutUnderflow) {
    auto engine = rig.make(RemoteFileTaskRole::controller);
    const auto [task, file] = download(engine, 1000);
    rig.run(Access::addProgress(engine, task, file, 600));
    rig.run(Access::addProgress(engine, task, file, 250));
    EXPECT_EQ(rig.run(engine->tasks()).at(0).transferredBytes, 250u);

    // A task whose own count is below the file's old one.
    auto odd = rig.run(engine->tasks()).at(0);
    odd.transferredBytes = 10;
    rig.run(Access::putTask(engine, odd));
    rig.run(Access::addProgress(engine, task, file, 30));
    EXPECT_EQ(rig.run(engine->tasks()).at(0).transferredBytes, 30u);
}

TEST_F(RemoteFileTaskEngineProgressTest, UpdateFileRecountsQuietlyAndIgnoresAnIndexPastTheEnd) {
    auto engine = rig.make(RemoteFileTaskRole::controller);
    const auto [task, file] = download(engine, 1000);
    const auto notices = rig.changes.size();
    rig.run(Access::updateFile(engine, task, 1, [](RemoteFileTaskFile& f) { f.size = 1; }));
    rig.run(Access::updateFile(engine, core::Uuid::random(), 0, [](RemoteFileTaskFile& f) { f.size = 1; }));
    EXPECT_EQ(rig.run(engine->tasks()).at(0).totalBytes, 1000u);
    rig.run(Access::updateFile(engine, task, 0, [](RemoteFileTaskFile& f) {
        f.size = 4000;
        f.modifiedMs = 9;
    }));
    const auto now = rig.run(engine->tasks()).at(0);
    EXPECT_EQ(now.totalBytes, 4000u);
    EXPECT_EQ(now.files.at(0).modifiedMs, 9);
    EXPECT_EQ(rig.changes.size(), notices);
}

TEST_F(RemoteFileTaskEngineProgressTest, SpeedsAreRefreshedAtEachNotice) {
    auto engine = rig.make(RemoteFileTaskRole::controller);
    const auto [id, file] = download(engine, 10'000'000);
    auto task = rig.run(engine->tasks()).at(0);
    task.state = State::transferring();
    rig.run(Access::putTask(engine, task));
    auto paused = task;
    paused.id = core::Uuid::random();
    paused.state = State::paused();
    paused.bytesPerSecond = 7;
    paused.etaSeconds = 3;
    rig.run(Access::putTask(engine, paused));

    rig.run(Access::notifyProgress(engine, true));
    EXPECT_EQ(published().bytesPerSecond, 0);  // a single sample
    EXPECT_FALSE(published().etaSeconds);
    rig.clock.advance(1s);
    rig.run(Access::addProgress(engine, id, file, 1'000'000));
    rig.clock.advance(1s);
    rig.run(Access::addProgress(engine, id, file, 2'000'000));
    EXPECT_DOUBLE_EQ(published().bytesPerSecond, 1'000'000);
    EXPECT_DOUBLE_EQ(published().etaSeconds.value_or(-1), 8);
    const auto other = rig.changes.back().at(1);
    EXPECT_EQ(other.bytesPerSecond, 0);
    EXPECT_FALSE(other.etaSeconds);
    EXPECT_TRUE(rig.run(Access::samples(engine, paused.id)).empty());

    // Pausing empties the window.
    rig.run(engine->pause(id));
    EXPECT_TRUE(rig.run(Access::samples(engine, id)).empty());
    EXPECT_EQ(published().bytesPerSecond, 0);
}

TEST_F(RemoteFileTaskEngineProgressTest, ReceivedChunksOfADownloadCountAsItsProgress) {
    rig.configuration.maximumRunningTasksPerDirection = 0;  // the receipt alone, no runner
    auto engine = rig.make(RemoteFileTaskRole::controller);
    const auto [task, file] = download(engine, 10);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    const auto part = rig.home.path() / Engine::partialFileName(file);
    const int handle = core::FileSystem::system().open(part, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(handle, 0);
    const RemoteFilePut put{file, task, std::nullopt, {"file.bin"}, false, 10, 0, RemoteFileConflictStrategy::keepBoth};
    auto entry = std::make_shared<Engine::Incoming>(
        Engine::Incoming{file, put, rig.home.path(), part, handle, core::Sha256{}, 0, rig.clock.continuous(), task});
    rig.run(Access::addIncoming(engine, entry));

    engine->receive(RemoteFileFrameCodec::encodeChunk(file, 0, std::vector<std::uint8_t>(4, 1)));
    rig.clock.runUntilIdle();
    const auto now = rig.run(engine->tasks()).at(0);
    EXPECT_EQ(now.files.at(0).transferred, 4u);
    EXPECT_EQ(now.transferredBytes, 4u);
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineProgressTest, AHostNeverPublishes) {
    auto host = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    rig.run(host->attach(link->sender()));
    RemoteFileTask task;
    task.id = core::Uuid::random();
    task.state = State::transferring();
    task.files = {{core::Uuid::random(), {"a"}, false, "/a", 10, 0, 0, {}}};
    rig.run(host->restore(RemoteFileTaskSnapshot({task})));
    rig.run(Access::putTask(host, task));
    rig.run(Access::addProgress(host, task.id, task.files[0].id, 5));
    rig.run(Access::notifyProgress(host, true));
    rig.run(host->detach());
    rig.run(host->upload({}));
    rig.run(host->close());
    EXPECT_TRUE(rig.changes.empty());
}

}  // namespace
}  // namespace lumorra::protocol
