/*
 * Feeds audit events and controller task ends into a coordinator and checks which notices come
 * out, when, and with what counts and folder. An audit event opens or extends a summary for its
 * task, and a quiet period on the manual clock ends it. A controller's task end is announced at
 * once and takes the place of a pending summary. Both paths share the memory of announced tasks,
 * so a second announcement for a remembered task is dropped. The notice callback appends to one
 * vector, which the tests read after moving the clock.
 */
#include "LumorraRemoteMac/files/HostFileTransferActivityCoordinator.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using protocol::RemoteFileHostAuditEvent;
using protocol::RemoteFileHostDirection;
using protocol::RemoteFileTaskEnd;
using Action = RemoteFileHostAuditEvent::Action;
using Outcome = RemoteFileHostAuditEvent::Outcome;

class HostFileTransferActivityCoordinatorTest : public ::testing::Test {
protected:
    // The receive folder is passed as a callback that reads the member, so a test can change the
    // folder after the coordinator exists.
    std::shared_ptr<HostFileTransferActivityCoordinator> make(core::Duration fallbackDelay = 1500ms) {
        return HostFileTransferActivityCoordinator::make(
            runtime.workers(), clock, fallbackDelay, [this] { return receiveFolder; },
            [this](const HostFileTransferTaskFinished& notice) {
                notices.push_back(notice);
                // The notice is stored before the hook runs, so a hook that calls back into the
                // coordinator cannot change the order of the recorded notices.
                if (onNotice) onNotice(notice);
            });
    }
    static RemoteFileHostAuditEvent event(Action action, std::optional<core::Uuid> task,
                                          std::string path = "/Users/a/Inbox/report.pdf", Outcome outcome = Outcome::ok) {
        return {0, action, outcome, std::move(path), 10, std::nullopt, task};
    }
    void advance(core::Duration d) {
        // Runs the work already queued at the current time before the clock moves, so that
        // whatever the last event started has begun by then.
        clock.runUntilIdle();
        clock.advance(d);
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    fs::path receiveFolder = "/Users/a/Downloads/Lumorra";
    std::vector<HostFileTransferTaskFinished> notices;
    std::function<void(const HostFileTransferTaskFinished&)> onNotice;
    core::Uuid task = core::Uuid::random();
};

TEST_F(HostFileTransferActivityCoordinatorTest, OnlySuccessfulUploadsDownloadsAndDeletesAreAnnounced) {
    auto coordinator = make();
    coordinator->handleHostAudit(event(Action::upload, core::Uuid::random(), "/a/b", Outcome::failed));
    coordinator->handleHostAudit(event(Action::delete_, core::Uuid::random(), "/a/b", Outcome::denied));
    // These actions succeed, yet stay silent because of their kind; the two events above stay
    // silent because of their outcome.
    for (Action action : {Action::rename, Action::mkdir, Action::browse})
        coordinator->handleHostAudit(event(action, core::Uuid::random()));
    advance(10s);
    EXPECT_TRUE(notices.empty());

    coordinator->handleHostAudit(event(Action::download, task, "/Users/a/Documents/plan.txt"));
    advance(1500ms);
    ASSERT_EQ(notices.size(), 1u);
    // With a single file the summary takes its name from the last path component and its folder
    // from the parent: plan.txt in /Users/a/Documents, one succeeded, none failed, one in all.
    EXPECT_EQ(notices[0], (HostFileTransferTaskFinished{task, RemoteFileHostDirection::fromHost, Action::download, 1,
                                                        0, "plan.txt", 1, "/Users/a/Documents"}));
}

TEST_F(HostFileTransferActivityCoordinatorTest, EventsOfOneTaskMergeIntoOneSummaryOfTheFirstEvent) {
    auto coordinator = make();
    coordinator->handleHostAudit(event(Action::upload, task, "/Users/a/Inbox/report.pdf"));
    advance(1s);
    coordinator->handleHostAudit(event(Action::upload, task, "/Users/b/Other/second.txt"));
    // The second event restarts the quiet period. It came at 1000 ms, so the notice is due at 2500
    // ms and not at 1500 ms; this step stops at 2499 ms.
    advance(1499ms);
    EXPECT_TRUE(notices.empty());
    advance(1ms);
    ASSERT_EQ(notices.size(), 1u);
    // Counts add up over both events, while name and folder stay those of the first one, even
    // though the second file lies elsewhere.
    EXPECT_EQ(notices[0], (HostFileTransferTaskFinished{task, RemoteFileHostDirection::toHost, Action::upload, 2, 0,
                                                        "report.pdf", 2, "/Users/a/Inbox"}));
    // Announced: later events are ignored.
    coordinator->handleHostAudit(event(Action::upload, task));
    advance(10s);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(HostFileTransferActivityCoordinatorTest, ADeleteWaitsAtMostThreeTenthsOfASecond) {
    // Each row pairs the configured delay with the one a delete really gets, the smaller of that
    // delay and 300 ms: 1500 gives 300, and 100 stays 100.
    const std::pair<core::Duration, core::Duration> rows[] = {{1500ms, 300ms}, {100ms, 100ms}};
    for (const auto& [fallback, quiet] : rows) {
        notices.clear();
        auto coordinator = make(fallback);
        coordinator->handleHostAudit(event(Action::delete_, task, "/Users/a/old.txt"));
        advance(50ms);
        coordinator->handleHostAudit(event(Action::delete_, task, "/Users/a/older.txt"));
        // The delete at 50 ms restarts the wait, so the notice is due at 350 ms in the first row
        // and at 150 ms in the second. This stops one millisecond short.
        advance(quiet - 1ms);
        EXPECT_TRUE(notices.empty()) << quiet.count();
        advance(1ms);
        ASSERT_EQ(notices.size(), 1u) << quiet.count();
        EXPECT_EQ(notices[0].direction, RemoteFileHostDirection::toHost);
        EXPECT_EQ(notices[0].ok, 2);
        task = core::Uuid::random();
    }
}

TEST_F(HostFileTransferActivityCoordinatorTest, EventsWithoutATaskStandAlone) {
    auto coordinator = make();
    coordinator->handleHostAudit(event(Action::upload, std::nullopt, "/Users/a/one.txt"));
    coordinator->handleHostAudit(event(Action::upload, std::nullopt, "/Users/a/two.txt"));
    advance(1500ms);
    ASSERT_EQ(notices.size(), 2u);
    // Each event without a task gets an id of its own; a shared one would have merged the two
    // uploads into a single notice with a count of 2.
    EXPECT_NE(notices[0].task, notices[1].task);
    for (const auto& notice : notices) EXPECT_EQ(notice.count, 1);
}

TEST_F(HostFileTransferActivityCoordinatorTest, TheControllersEndWinsAndATaskIsAnnouncedOnce) {
    auto coordinator = make();
    coordinator->handleHostAudit(event(Action::upload, task));
    coordinator->handleHostAudit(event(Action::upload, task));
    const RemoteFileTaskEnd end{task, RemoteFileHostDirection::toHost, 5, 1, "Batch", 6, ""};
    // Called with the lock released: a callback may come back in.
    onNotice = [&](const HostFileTransferTaskFinished&) { coordinator->handleControllerTaskEnd(end); };
    coordinator->handleControllerTaskEnd(end);
    ASSERT_EQ(notices.size(), 1u);
    // The end's own figures replace the two merged uploads: 5 succeeded, 1 failed, 6 in all. Its
    // empty folder falls back to the receive folder, not to the Inbox folder of the audit events.
    EXPECT_EQ(notices[0], (HostFileTransferTaskFinished{task, RemoteFileHostDirection::toHost, Action::upload, 5, 1,
                                                        "Batch", 6, receiveFolder}));
    // Runs past the quiet period the two uploads had started, which must not produce a second
    // notice.
    advance(10s);
    coordinator->handleControllerTaskEnd(end);
    EXPECT_EQ(notices.size(), 1u);

    // An end after the summary's own notice.
    const core::Uuid other = core::Uuid::random();
    coordinator->handleHostAudit(event(Action::upload, other));
    advance(1500ms);
    ASSERT_EQ(notices.size(), 2u);
    coordinator->handleControllerTaskEnd({other, RemoteFileHostDirection::toHost, 1, 0, "x", 1, ""});
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(HostFileTransferActivityCoordinatorTest, FoldersComeFromTheEndThePathOrTheReceiveFolder) {
    auto coordinator = make();
    // Changed after the coordinator was made, so the expected folder shows that the callback is
    // asked when a notice is built.
    receiveFolder = "/Users/a/Chosen";
    coordinator->handleControllerTaskEnd({task, RemoteFileHostDirection::fromHost, 1, 0, "a.txt", 1, ""});
    const core::Uuid inbox = core::Uuid::random();
    coordinator->handleControllerTaskEnd({inbox, RemoteFileHostDirection::toHost, 1, 0, "b.txt", 1, "/Users/a/Inbox"});
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].directory, "/Users/a/Chosen");
    // A task end carries no action, so it follows from the direction: fromHost reads as a
    // download, toHost as an upload.
    EXPECT_EQ(notices[0].action, Action::download);
    EXPECT_EQ(notices[1].directory, "/Users/a/Inbox");
    EXPECT_EQ(notices[1].action, Action::upload);

    // An empty path has neither a last component nor a parent, so both name and folder come from
    // the receive folder: Chosen and /Users/a/Chosen.
    coordinator->handleHostAudit(event(Action::upload, core::Uuid::random(), ""));
    advance(1500ms);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2].name, "Chosen");
    EXPECT_EQ(notices[2].directory, "/Users/a/Chosen");
}

TEST_F(HostFileTransferActivityCoordinatorTest, Remembers256AnnouncedTasks) {
    auto coordinator = make();
    const auto end = [](const core::Uuid& id) { return RemoteFileTaskEnd{id, RemoteFileHostDirection::toHost, 1, 0, "n", 1, ""}; };
    coordinator->handleControllerTaskEnd(end(task));
    // Together with the first task this makes 256 remembered ids, so the repeat that follows is
    // still recognised and adds no notice.
    for (int i = 0; i < 255; ++i) coordinator->handleControllerTaskEnd(end(core::Uuid::random()));
    coordinator->handleControllerTaskEnd(end(task));
    EXPECT_EQ(notices.size(), 256u);
    coordinator->handleControllerTaskEnd(end(core::Uuid::random()));  // the 257th
    // The 257th id has pushed out the oldest, which is this task although it was repeated just
    // before: a repeat does not renew its place. It is announced again, giving 256 + 1 + 1 = 258.
    coordinator->handleControllerTaskEnd(end(task));
    EXPECT_EQ(notices.size(), 258u);
}

TEST_F(HostFileTransferActivityCoordinatorTest, ATimerOutlivingItsCoordinatorDoesNothing) {
    auto coordinator = make();
    coordinator->handleHostAudit(event(Action::upload, task));
    // Lets the upload's wait begin before the coordinator goes. A timer that kept its coordinator
    // alive would still announce the upload below.
    clock.runUntilIdle();
    coordinator.reset();
    advance(10s);
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace lumorra::host
