/*
 * Drives an update download through its callbacks by hand, with a manual clock and with a task and
 * session that only count calls. Progress reports arrive through the io_context, so they can be
 * seen only after drained() has run it. Errors met on the way are held until completed() is
 * called, which then gives the waiting callback a single outcome.
 */
#include "LumorraMacKit/update/MacAppUpdateDownload.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "tests/update/UpdatePackageFixtures.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using namespace lumorra::testing;
using Stage = MacAppUpdateStage;
using Downloading = MacAppUpdateStage::Downloading;
using namespace std::chrono_literals;

namespace {

struct RecordingTask : MacAppUpdateDownload::Task {
    int cancels = 0;
    void cancel() override { ++cancels; }
};
struct RecordingSession : MacAppUpdateDownload::Session {
    int invalidations = 0;
    void finishTasksAndInvalidate() override { ++invalidations; }
};

// The download comes after the members its initialiser uses, since they must be built before it
// and outlive it.
struct Download : testing::Test {
    TemporaryHome home;
    boost::asio::io_context io;
    ManualClock clock;
    std::vector<Stage> reports;
    std::shared_ptr<RecordingTask> task = std::make_shared<RecordingTask>();
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    fs::path destination = home.path() / "Lumorra.zip";
    MacAppUpdateDownload download{[this](Stage s) { reports.push_back(std::move(s)); }, destination,
                                  io.get_executor(), clock, session};
    int resumes = 0;
    std::string outcome;  // the error code, "?" for others, or "response N"

    void SetUp() override {
        clock.attach(io);
        download.start(task, [this](std::exception_ptr error, std::optional<MacAppUpdateDownload::Response> response) {
            // Counts the calls, so that a test can show that a second completion does not reach
            // the callback.
            ++resumes;
            outcome = error ? (lumorra::core::isCancellation(error) ? "cancelled" : errorCode(error))
                            : "response " + std::to_string(response->status);
        });
    }
    std::vector<Stage> drained() {
        io.restart();  // the clock may have run it out of work
        io.run();
        // Empties the list, so the next call returns only the reports made since this one.
        return std::exchange(reports, {});
    }
};

// Counted from the first report at 1.000 s: 20 at the same moment and 30 at 1.099 s are dropped,
// and 40 at 1.100 s passes, so a gap of exactly 100 ms is enough. The full count skips the wait.
TEST_F(Download, ReportsAtMostEveryTenthOfASecondAndTheFinalCount) {
    clock.advance(1s);
    download.bytesWritten(10, 100);
    download.bytesWritten(20, 100);  // too soon
    clock.advance(99ms);
    download.bytesWritten(30, 100);
    clock.advance(1ms);
    download.bytesWritten(40, 100);
    download.bytesWritten(100, 100);  // the final count, however soon
    clock.advance(100ms);
    download.bytesWritten(5, -1);  // an unknown size
    EXPECT_EQ(drained(), (std::vector<Stage>{{Downloading{10, 100}}, {Downloading{40, 100}}, {Downloading{100, 100}},
                                             {Downloading{5, std::nullopt}}}));
    download.completed(nullptr, MacAppUpdateDownload::Response{200, {}});
    EXPECT_EQ(outcome, "response 200");
    EXPECT_EQ(session->invalidations, 1);
}

TEST_F(Download, ALargerDownloadIsCancelledBeforeAnyReport) {
    // The first pair is refused on its announced size after a single byte, the second on the bytes
    // written when no size is known.
    for (auto [written, expected] : {std::pair<std::int64_t, std::int64_t>{1, 1'500'000'001},
                                     {1'500'000'001, -1}}) {
        download.bytesWritten(written, expected);
    }
    EXPECT_EQ(drained(), std::vector<Stage>{});
    EXPECT_EQ(task->cancels, 2);
    // The task ends with a cancellation error because the download cancelled it. The recorded
    // failure takes its place, so the caller does not mistake this for the user's own cancel.
    download.completed(lumorra::core::cancellationError(), std::nullopt);
    EXPECT_EQ(outcome, "invalidArchive");
    download.bytesWritten(1'500'000'000, 1'500'000'000);  // exactly the largest is fine
    EXPECT_EQ(drained(), (std::vector<Stage>{{Downloading{1'500'000'000, 1'500'000'000}}}));
    EXPECT_EQ(resumes, 1);
}

TEST_F(Download, CancellationWinsOverEveryOtherOutcome) {
    download.bytesWritten(1'500'000'001, 10);  // records a failure
    download.cancel();
    // A full count would normally be reported at once, so the silence here comes from the cancel
    // and not from the time limit.
    download.bytesWritten(10, 10);  // no report once cancelled
    EXPECT_EQ(drained(), std::vector<Stage>{});
    download.completed(nullptr, MacAppUpdateDownload::Response{200, {}});
    EXPECT_EQ(outcome, "cancelled");
    // The second completion must be ignored, or the waiting caller would be resumed twice.
    download.completed(nullptr, MacAppUpdateDownload::Response{200, {}});
    EXPECT_EQ(resumes, 1);
}

TEST_F(Download, MovesTheFileButNeverOverAnExistingOne) {
    writeText(home.path() / "t1", "package");
    // The move has happened by the time this call returns, so the source can be checked straight
    // away without running the io_context.
    download.finishedDownloading(home.path() / "t1");
    EXPECT_FALSE(fs::exists(home.path() / "t1"));
    std::ifstream in(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "package");

    writeText(home.path() / "t2", "other");
    // The first move left a file at the destination, so this one fails. The call itself does not
    // throw; the error surfaces at completed() and wins over the 200 response.
    download.finishedDownloading(home.path() / "t2");
    download.completed(nullptr, MacAppUpdateDownload::Response{200, {}});
    EXPECT_EQ(outcome, "?");  // the move's own error
    EXPECT_TRUE(fs::exists(home.path() / "t2"));
}

TEST_F(Download, NoResponseIsABadServerResponse) {
    download.completed(nullptr, std::nullopt);
    EXPECT_EQ(outcome, "badServerResponse");
}

}  // namespace
