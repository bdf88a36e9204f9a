/*
 * Drives the notifier that turns finished file tasks into user notices, on a clock moved by hand.
 * A task is merged into the pending notice of its action, and two seconds after the first task of
 * that burst the notice is posted through a recording notification center. The fixture wires the
 * notifier to in-memory settings, languages and a trace, so a test can read back what was posted,
 * requested or logged. The merge rules and the texts are also checked directly on the policy,
 * without clock or center.
 */
#include "notifications/MacHostFileTransferNotifier.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/notifications/RecordingNotificationCenter.h"
#include "LumorraPlatform/testing/system/FixedPreferredLanguages.h"
#include "notifications/MacHostFileTransferNotificationPolicy.h"
#include "notifications/MacNotificationCategories.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using Action = protocol::RemoteFileHostAuditEvent::Action;
using protocol::RemoteFileHostDirection;

class RecordingTrace final : public host::HostDiagLog {
public:
    // Copies the text, since a string_view may not outlive the call.
    void log(std::string_view message) override { lines.emplace_back(message); }
    std::vector<std::string> lines;
};

// The result is filled by position: ok and failed come before the name and count after it, so
// swapped numbers would still compile.
host::HostFileTransferTaskFinished task(RemoteFileHostDirection direction, Action action, std::int64_t ok,
                                        std::int64_t failed, std::string name, std::int64_t count,
                                        std::filesystem::path directory = "/home/u/Downloads/Lumorra") {
    return {core::Uuid({}), direction, action, ok, failed, std::move(name), count, std::move(directory)};
}

class MacHostFileTransferNotifierTest : public ::testing::Test {
protected:
    // The clock is built on the runtime, so runtime_ has to be declared before clock_: members are
    // built in the order of declaration.
    MacHostFileTransferNotifierTest() : clock_(runtime_) {
        notifier_ = std::make_shared<MacHostFileTransferNotifier>(
            MacHostFileTransferNotifier::Ports{{center_, runtime_.main()},
                                               &clock_,
                                               defaults_,
                                               std::make_shared<testing::FixedPreferredLanguages>(),
                                               trace_});
    }

    core::Runtime runtime_{0, 0};
    testing::ManualClock clock_;
    std::shared_ptr<testing::RecordingNotificationCenter> center_ =
        std::make_shared<testing::RecordingNotificationCenter>();
    std::shared_ptr<testing::MemoryUserDefaults> defaults_ = std::make_shared<testing::MemoryUserDefaults>();
    std::shared_ptr<RecordingTrace> trace_ = std::make_shared<RecordingTrace>();
    // Declared last and so released first, while the clock it was given a pointer to is still
    // alive.
    std::shared_ptr<MacHostFileTransferNotifier> notifier_;
};

TEST_F(MacHostFileTransferNotifierTest, TasksOfOneBurstBecomeOneNotice) {
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 1, 0, "a.txt", 1), "Phone");
    clock_.advance(900ms);
    // Another directory and an empty device name don't displace those of the first task: the body
    // below still says Phone and the first folder.
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 2, 0, "b", 2, "/other"), "");
    // Nothing succeeded or failed here, so this task adds nothing to the total of 1 + 2 + 1 = 4.
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 0, 0, "none", 0), "");
    clock_.advance(900ms);
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 1, 0, "c", 1), "");
    EXPECT_TRUE(center_->added().empty());
    clock_.advance(200ms);  // 2 s after the first task, not after the last

    ASSERT_EQ(center_->added().size(), 1u);
    const platform::NotificationRequest notice = center_->added()[0];
    EXPECT_EQ(notice.content.title, "Received 4 files");
    EXPECT_EQ(notice.content.body, "From: Phone\nSaved to: /home/u/Downloads/Lumorra");
    EXPECT_EQ(notice.content.categoryIdentifier, "lumorra.fileTransfer.finished");
    EXPECT_EQ(notice.content.userInfo, nlohmann::json({{"directory", "/home/u/Downloads/Lumorra"}}));
    // 36 characters is the length of a UUID in text form.
    EXPECT_EQ(notice.identifier.size(), 36u);
    EXPECT_EQ(center_->categorySets(),
              std::vector<std::vector<platform::NotificationCategory>>{MacNotificationCategories::all("en")});

    // A later task starts a new burst.
    clock_.advance(1s);
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 3, 0, "d", 3), "");
    clock_.advance(2s);
    ASSERT_EQ(center_->added().size(), 2u);
    EXPECT_EQ(center_->added()[1].content.title, "Received 3 files");
    EXPECT_NE(center_->added()[1].identifier, notice.identifier);
}

TEST_F(MacHostFileTransferNotifierTest, EmptyTasksPostNothingAndFailuresAreTraced) {
    // A count of 4 isn't enough: with 0 done and 0 failed the task starts no burst, and the user
    // isn't even asked for permission.
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 0, 0, "x", 4), "");
    clock_.advance(5s);
    EXPECT_TRUE(center_->added().empty());
    EXPECT_TRUE(center_->authorizationRequests().empty());

    // Each failure needs its own burst: first permission is refused, then it is granted but adding
    // the notice fails. The trace lines must come in that order.
    center_->setGrant(false);
    notifier_->taskFinished(task(RemoteFileHostDirection::fromHost, Action::download, 1, 0, "x", 1), "");
    clock_.advance(2s);
    center_->setGrant(true);
    center_->setAddError("no");
    notifier_->taskFinished(task(RemoteFileHostDirection::fromHost, Action::download, 1, 0, "x", 1), "");
    clock_.advance(2s);
    EXPECT_EQ(trace_->lines, (std::vector<std::string>{"file task notification not authorized",
                                                       "file task notification post failed"}));
}

TEST_F(MacHostFileTransferNotifierTest, ActionsFlushApartAndTheStoredLanguageTitlesThem) {
    // The stored value decides the language here; without one, the burst test above got English.
    defaults_->setString("dorvane_language", "de");
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 1, 0, "a", 1), "");
    clock_.advance(1s);
    // The upload is due at 2 s and the delete, which started at 1 s, at 3 s, so the first check
    // finds one notice and the second finds two.
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::delete_, 5, 0, "b", 5), "");
    clock_.advance(1s);
    ASSERT_EQ(center_->added().size(), 1u);
    clock_.advance(1s);
    ASSERT_EQ(center_->added().size(), 2u);
    EXPECT_EQ(center_->categorySets().back(), MacNotificationCategories::all("de"));
}

TEST_F(MacHostFileTransferNotifierTest, NoFlushAfterTheNotifierIsGone) {
    notifier_->taskFinished(task(RemoteFileHostDirection::toHost, Action::upload, 1, 0, "a", 1), "");
    // The burst is still pending here, and its timer must not post once the notifier is released.
    notifier_.reset();
    clock_.advance(3s);
    EXPECT_TRUE(center_->added().empty());
}

TEST(MacHostFileTransferNotificationPolicyTest, MergeKeepsTheFirstTaskAndReplacesTheOtherDirection) {
    using Policy = MacHostFileTransferNotificationPolicy;
    auto merged =
        Policy::merge(std::nullopt, task(RemoteFileHostDirection::toHost, Action::upload, 1, 1, "a", 1, "/a"), "");
    merged = Policy::merge(merged, task(RemoteFileHostDirection::toHost, Action::upload, 2, 0, "b", 5, "/b"), "Pad");
    // The count of a task is at least done plus failed: the first gives max(1, 1 + 1) = 2 and the
    // second max(5, 2 + 0) = 5, hence 7. Name and folder stay those of the first task, while its
    // empty device name is filled by Pad.
    EXPECT_EQ(merged,
              (MacHostFileTransferNotice{RemoteFileHostDirection::toHost, Action::upload, 3, 1, "a", 7, "/a", "Pad"}));
    EXPECT_EQ(Policy::merge(merged, task(RemoteFileHostDirection::toHost, Action::upload, 0, 0, "c", 9), "X"), merged);
    // A task in the other direction drops the running totals, device name included, and starts
    // over. Its count of 0 is raised to 1 because one file succeeded.
    merged = Policy::merge(merged, task(RemoteFileHostDirection::fromHost, Action::upload, 1, 0, "c", 0, "/c"), "");
    EXPECT_EQ(merged,
              (MacHostFileTransferNotice{RemoteFileHostDirection::fromHost, Action::upload, 1, 0, "c", 1, "/c", ""}));
    EXPECT_EQ(Policy::merge(std::nullopt, task(RemoteFileHostDirection::toHost, Action::upload, 0, 0, "a", 1), ""),
              std::nullopt);
}

TEST(MacHostFileTransferNotificationPolicyTest, Texts) {
    using Policy = MacHostFileTransferNotificationPolicy;
    const auto notice = [](RemoteFileHostDirection direction, Action action, std::int64_t ok, std::int64_t failed,
                           std::int64_t count, std::string controller) {
        return MacHostFileTransferNotice{direction,   action, ok,    failed,
                                         "photo.jpg", count,  "/dl", std::move(controller)};
    };
    // Transfer titles turn on the two numbers: 0 done gives the failure text without a figure, and
    // when both are above 0 the failed ones are added, as in 1 done and 2 failed. Where the body
    // names the file, a count follows just when it is above 1. An empty device name becomes
    // Unknown device.
    const struct {
        MacHostFileTransferNotice notice;
        std::string title;
        std::string body;
    } cases[] = {
        {notice(RemoteFileHostDirection::toHost, Action::delete_, 5, 0, 5, ""), "Items moved to Trash remotely: 5",
         "By: Unknown device\nItems: photo.jpg (5 files)"},
        {notice(RemoteFileHostDirection::toHost, Action::upload, 0, 2, 2, "Pad"), "Couldn't receive files",
         "From: Pad\nSaved to: /dl"},
        {notice(RemoteFileHostDirection::toHost, Action::upload, 1, 2, 3, "Pad"), "Received 1 file, 2 failed",
         "From: Pad\nSaved to: /dl"},
        {notice(RemoteFileHostDirection::fromHost, Action::download, 0, 1, 1, "Pad"), "Couldn't send files",
         "To: Pad\nFile: photo.jpg"},
        {notice(RemoteFileHostDirection::fromHost, Action::download, 1, 0, 1, "Pad"), "Sent 1 file",
         "To: Pad\nFile: photo.jpg"},
        {notice(RemoteFileHostDirection::fromHost, Action::download, 3, 1, 4, "Pad"), "Sent 3 files, 1 failed",
         "To: Pad\nFile: photo.jpg (4 files)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Policy::title(c.notice, "en"), c.title);
        EXPECT_EQ(Policy::body(c.notice, "en"), c.body);
    }
}

}  // namespace
}  // namespace lumorra::mackit
