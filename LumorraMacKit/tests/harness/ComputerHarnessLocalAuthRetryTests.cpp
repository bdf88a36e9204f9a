/*
 * Pins how a refused local request is repeated with a fresh token. The first test checks the
 * decision alone, through retryToken; the second checks perform, which sends, may refresh and
 * sends once more. Fake refresh and send functions record their calls, so the tests see how often
 * each ran as well as the result.
 */
#include "LumorraMacKit/harness/ComputerHarnessLocalAuthRetry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace lumorra::mackit {
namespace {

using Retry = ComputerHarnessLocalAuthRetry;

TEST(ComputerHarnessLocalAuthRetry, OnlyA401ForASentTokenAsksForAFreshOne) {
    int refreshes = 0;
    // Builds a refresh that counts its calls and returns a fixed answer. The answer is captured by
    // copy because the parameter is gone once the outer lambda returns.
    const auto refreshTo = [&refreshes](std::optional<std::string> fresh) {
        return [&refreshes, fresh](const std::string&) {
            ++refreshes;
            return fresh;
        };
    };
    // A refresh that returns the same, an empty or no token gives no retry, since sending again
    // would not help. The last three rows expect zero refreshes: the status is not 401, or no
    // token was sent.
    const struct {
        int status;
        std::optional<std::string> sent, fresh, retry;
        int refreshes;
    } cases[] = {
        {401, "old", "new", "new", 1},
        {401, "old", "old", std::nullopt, 1},
        {401, "old", "", std::nullopt, 1},
        {401, "old", std::nullopt, std::nullopt, 1},
        {403, "old", "new", std::nullopt, 0},
        {401, "", "new", std::nullopt, 0},
        {401, std::nullopt, "new", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Reset for each row, because the counter is shared by the refresh functions of the whole
        // table.
        refreshes = 0;
        EXPECT_EQ(Retry::retryToken(c.status, c.sent, refreshTo(c.fresh)), c.retry) << c.status << " " << c.sent.value_or("-");
        EXPECT_EQ(refreshes, c.refreshes);
    }
}

TEST(ComputerHarnessLocalAuthRetry, PerformRetriesOnceAtMost) {
    std::vector<std::optional<std::string>> sent;
    // Answers with the number of the call, so the value perform returns tells which of the sends
    // it kept.
    const auto send = [&sent](int status) {
        return [&sent, status](const std::optional<std::string>& token) {
            sent.push_back(token);
            return std::pair<int, int>(static_cast<int>(sent.size()), status);
        };
    };
    // Refused, refreshed, sent again: that answer is kept whatever its status.
    EXPECT_EQ(Retry::perform("old", [](const std::string&) { return std::optional<std::string>("new"); }, send(401)), 2);
    EXPECT_EQ(sent, (std::vector<std::optional<std::string>>{"old", "new"}));
    // A refresh giving the same token sends once.
    sent.clear();
    EXPECT_EQ(Retry::perform("old", [](const std::string&) { return std::optional<std::string>("old"); }, send(401)), 1);
    EXPECT_EQ(sent.size(), 1u);
    // Clearing the list also restarts the numbering, so the next first send answers 1 again.
    sent.clear();
    EXPECT_EQ(Retry::perform("old", [](const std::string&) { return std::optional<std::string>("new"); }, send(200)), 1);
    EXPECT_EQ(sent.size(), 1u);
    // A failing send passes on.
    EXPECT_THROW(Retry::perform(std::nullopt, {},
                                [](const std::optional<std::string>&) -> std::pair<int, int> {
                                    // Thrown on the first send, before a refresh could be wanted,
                                    // which is why an empty refresh function can be passed.
                                    throw std::runtime_error("socket");
                                }),
                 std::runtime_error);
}

}  // namespace
}  // namespace lumorra::mackit
