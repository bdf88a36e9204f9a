#include "LumorraRemoteProtocol/tasks/RemoteFileTask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace lumorra::protocol {
namespace {

TEST(RemoteFileTaskTest, FractionCompletedCapsAndNeedsDoneForEmptyTasks) {
    struct Case {
        std::uint64_t total;
        std::uint64_t transferred;
        RemoteFileTaskState state;
        double expected;
    };
    const Case cases[] = {
        {0, 0, RemoteFileTaskState::done(), 1.0},
        {0, 0, RemoteFileTaskState::waiting(), 0.0},
        {0, 0, RemoteFileTaskState::transferring(), 0.0},
        {0, 0, RemoteFileTaskState::cancelled(), 0.0},
        {0, 0, RemoteFileTaskState::failed(RemoteFileTransferFailure::ioError()), 0.0},
        {200, 50, RemoteFileTaskState::transferring(), 0.25},
        {200, 500, RemoteFileTaskState::transferring(), 1.0},
    };
    for (const auto& c : cases) {
        RemoteFileTask task;
        task.totalBytes = c.total;
        task.transferredBytes = c.transferred;
        task.state = c.state;
        EXPECT_DOUBLE_EQ(task.fractionCompleted(), c.expected) << c.total << "/" << c.transferred;
    }
}

TEST(RemoteFileTaskTest, RemainingClockRoundsUpAndRefusesUnusableEstimates) {
    const std::pair<std::optional<double>, std::string> cases[] = {
        {0.2, "00:00:01"},
        {59.0, "00:00:59"},
        {3661.0, "01:01:01"},
        {360000.0, "100:00:00"},
        {0.0, "00:00:00"},
        {-5.0, "00:00:00"},
        {std::nan(""), "00:00:00"},
        {std::numeric_limits<double>::infinity(), "00:00:00"},
        {std::nullopt, "00:00:00"},
    };
    for (const auto& [eta, expected] : cases) {
        RemoteFileTask task;
        task.etaSeconds = eta;
        EXPECT_EQ(task.remainingClock(), expected) << (eta ? std::to_string(*eta) : "absent");
    }
}

TEST(RemoteFileTaskTest, RemainingClockSaturatesBeyondSixtyThreeBits) {
    RemoteFileTask task;
    task.etaSeconds = 1e300;
    const std::string huge = task.remainingClock();
    task.etaSeconds = 9223372036854775808.0;  // 2^63
    EXPECT_EQ(task.remainingClock(), huge);
    EXPECT_EQ(huge, "2562047788015215:30:07");  // INT64_MAX seconds
}

TEST(RemoteFileTaskTest, StatesClassifyTerminalAndActive) {
    struct Case {
        RemoteFileTaskState state;
        bool terminal;
        bool active;
    };
    const Case cases[] = {
        {RemoteFileTaskState::failed(RemoteFileTransferFailure::busy()), true, false},
        {RemoteFileTaskState::waiting(), false, false},
        {RemoteFileTaskState::scanning(), false, true},
        {RemoteFileTaskState::transferring(), false, true},
        {RemoteFileTaskState::paused(), false, false},
        {RemoteFileTaskState::done(), true, false},
        {RemoteFileTaskState::cancelled(), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.isTerminal(), c.terminal) << c.state.value.index();
        EXPECT_EQ(c.state.isActive(), c.active) << c.state.value.index();
    }
    EXPECT_NE(RemoteFileTaskState::failed(RemoteFileTransferFailure::busy()),
              RemoteFileTaskState::failed(RemoteFileTransferFailure::timeout()));
    EXPECT_EQ(hostDirection(RemoteFileTaskDirection::upload), RemoteFileHostDirection::toHost);
    EXPECT_EQ(hostDirection(RemoteFileTaskDirection::download), RemoteFileHostDirection::fromHost);
}

TEST(RemoteFileURLTest, PercentEncodesAndReadsBack) {
    const RemoteFileURL url{"/Users/ann/My Files/r\xC3\xA9sum\xC3\xA9 #1%.txt"};
    EXPECT_EQ(url.absoluteString(), "file:///Users/ann/My%20Files/r%C3%A9sum%C3%A9%20%231%25.txt");
    EXPECT_EQ(RemoteFileURL::fromAbsoluteString(url.absoluteString()), url);
    EXPECT_EQ(RemoteFileURL::fromAbsoluteString("file://localhost/tmp/a"), RemoteFileURL{"/tmp/a"});
    for (const char* bad : {"", "/tmp/a", "https://example.org/a", "file://host/a", "file:///a%2", "file:///a%zz",
                            "file:///a?q", "file:///a#f", "file://"})
        EXPECT_EQ(RemoteFileURL::fromAbsoluteString(bad), std::nullopt) << bad;
}

TEST(RemoteFileURLTest, EscapesDecodeToWholeNamesOnly) {
    const struct {
        const char* text;
        std::optional<std::string> path;
    } rows[] = {
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"file:///tmp/r%C3%A9sum%C3%A9", "/tmp/r\xC3\xA9sum\xC3\xA9"},
        {"file:///tmp/a%2fb", std::nullopt},
        {"file:///tmp/a%2Fb", std::nullopt},
        {"file:///tmp/a%00.txt", std::nullopt},
        {"file://localhost/tmp/%41", "/tmp/A"},
        {"file:///", "/"},
        {"file:///tmp/dir/", "/tmp/dir/"},
    };
    for (const auto& row : rows) {
        const auto url = RemoteFileURL::fromAbsoluteString(row.text);
        EXPECT_EQ(url ? std::optional<std::string>(url->path) : std::nullopt, row.path) << row.text;
    }
}

}  // namespace
}  // namespace lumorra::protocol
