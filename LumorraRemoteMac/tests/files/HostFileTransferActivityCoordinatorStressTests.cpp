#include "LumorraRemoteMac/files/HostFileTransferActivityCoordinator.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using protocol::RemoteFileHostAuditEvent;

// Two threads feed events of the same tasks while their timers fire on a pool: however they interleave,
// each task is announced exactly once and counts no more events than were sent.
TEST(HostFileTransferActivityCoordinatorStressTest, EventsAgainstFiringTimersGiveOneNoticePerTask) {
    core::Runtime runtime(4, 1);
    std::mutex mutex;
    std::map<std::array<std::uint8_t, 16>, std::vector<std::int64_t>> notices;
    auto coordinator = HostFileTransferActivityCoordinator::make(
        runtime.workers(), core::systemClock(), 1ms, [] { return std::filesystem::path("/recv"); },
        [&](const HostFileTransferTaskFinished& notice) {
            std::lock_guard guard(mutex);
            notices[notice.task.bytes()].push_back(notice.ok);
        });

    constexpr int kTasks = 200;
    constexpr int kEventsPerThread = 5;
    std::vector<core::Uuid> tasks;
    for (int i = 0; i < kTasks; ++i) tasks.push_back(core::Uuid::random());
    const auto feed = [&] {
        for (int round = 0; round < kEventsPerThread; ++round)
            for (const auto& task : tasks)
                coordinator->handleHostAudit({0, RemoteFileHostAuditEvent::Action::upload,
                                              RemoteFileHostAuditEvent::Outcome::ok, "/a/f", 1, std::nullopt, task});
    };
    std::thread first(feed);
    std::thread second(feed);
    first.join();
    second.join();

    ASSERT_TRUE(lumorra::testing::eventually([&] {
        std::lock_guard guard(mutex);
        return notices.size() == kTasks;
    }));
    // A late duplicate would come from a timer still pending; an end for every task flushes nothing more.
    for (const auto& task : tasks) coordinator->handleControllerTaskEnd({task, {}, 1, 0, "n", 1, ""});
    std::lock_guard guard(mutex);
    ASSERT_EQ(notices.size(), static_cast<std::size_t>(kTasks));
    for (const auto& [task, oks] : notices) {
        ASSERT_EQ(oks.size(), 1u);
        EXPECT_GE(oks[0], 1);
        EXPECT_LE(oks[0], 2 * kEventsPerThread);
    }
}

}  // namespace
}  // namespace lumorra::host
