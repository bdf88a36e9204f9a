/*
 * Drives the resolver with a real store and database and a scripted foreground check, and looks at
 * the result, the number of checks and the log line. A resolution that runs to the end passes the
 * eligibility test, asks isCurrent, reads the store, asks isCurrent again and confirms the header.
 * The log label shows where it stopped. Each test calls make() first, after any useShell(),
 * because the store is built there from services.
 */
#include "LumorraRemoteMac/agent/HostCursorSessionResolver.h"

#include "HostCursorSessionFixture.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/agent/RemoteCursorSessionPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;
using Resolver = HostCursorSessionResolver;

class HostCursorSessionResolverTest : public testsupport::HostCursorSessionFixture {
protected:
    std::shared_ptr<Resolver> resolver;
    // Counts the calls to isCurrent and also picks the next entry of answers, so a test that
    // reuses answers has to reset it to 0.
    int currentChecks = 0;
    std::vector<bool> answers;  // isCurrent's answers in turn; true once they run out
    // Manual-clock time that a check takes; zero answers without waiting.
    core::Duration checkDelay{};

    // The selection is in upper case and the header in lower case, so a successful resolution also
    // shows that the ids are compared without regard to case.
    void SetUp() override { makeDatabase(database(), kThread, header(kLowerThread), 0); }

    Resolver& make() {
        // The default database does not exist until a test copies one there.
        resolver = std::make_shared<Resolver>(Resolver::Services{runtime.workers(), runtime.blocking(),
                                                                 std::make_shared<const HostCursorSessionStore>(services),
                                                                 log, clock, home.path() / "default.vscdb"});
        return *resolver;
    }

    Resolver::IsCurrent isCurrent() {
        return [this]() -> core::asio::awaitable<bool> {
            // The turn is taken before the wait, so the count rises when a check begins and
            // overlapping checks get different answers.
            const std::size_t turn = static_cast<std::size_t>(currentChecks++);
            if (checkDelay.count() > 0) co_await core::Timer(clock).wait(checkDelay);
            co_return turn < answers.size() ? answers[turn] : true;
        };
    }

    static RemoteAgentContext cursorContext(std::string surface = "app-42") {
        // The last two fields are set so that the first test can show they do not carry over into
        // a resolved context.
        return {.engine = RemoteAgentEngine::cursor, .sourceDeviceId = "dev", .displayId = "1",
                .surfaceId = std::move(surface), .observationSequence = 9, .canBindSession = true};
    }

    // Hides the fixture's start() and runs on the main context instead of the blocking one.
    lumorra::testing::TestTask<std::optional<RemoteAgentContext>> start(
        RemoteAgentContext context, std::optional<fs::path> path) {
        return {runtime.main(), resolver->read(std::move(context), std::move(path), isCurrent())};
    }
    lumorra::testing::TestTask<std::optional<RemoteAgentContext>> start(RemoteAgentContext context) {
        return start(std::move(context), database());
    }

    std::optional<RemoteAgentContext> resolve(RemoteAgentContext context, std::optional<fs::path> path) {
        auto task = start(std::move(context), std::move(path));
        pump([&] { return task.done(); });
        return task.value();
    }
    std::optional<RemoteAgentContext> resolve(RemoteAgentContext context) {
        return resolve(std::move(context), database());
    }

    // The manual clock stands still unless a test advances it, hence elapsedMs=0.
    static std::string line(std::string_view outcome) {
        return "agent resolution cursor outcome=" + std::string(outcome) + " elapsedMs=0";
    }
};

TEST_F(HostCursorSessionResolverTest, TheSelectedConversationNamesTheSession) {
    make();
    const auto resolved = resolve(cursorContext());
    ASSERT_TRUE(resolved);
    // observationSequence and canBindSession are left at their defaults although the input had 9
    // and true. The session id is derived from the device and the conversation, not the bare UUID.
    const RemoteAgentContext expected{.engine = RemoteAgentEngine::cursor, .sourceDeviceId = "dev", .displayId = "1",
                                      .surfaceId = "app-42",
                                      .sessionId = protocol::RemoteCursorSessionPolicy::catalogSessionId("dev", kThread)};
    EXPECT_EQ(*resolved, expected);
    // One check before the store is read and one after it.
    EXPECT_EQ(currentChecks, 2);
    EXPECT_EQ(log->lines(), std::vector<std::string>{line("resolved")});

    // Without a database named, the default one is read.
    fs::copy_file(database(), home.path() / "default.vscdb");
    EXPECT_EQ(resolve(cursorContext(), std::nullopt), expected);
}

TEST_F(HostCursorSessionResolverTest, IneligibleContextsRunNoChildAndNoCheck) {
    // The script would create this file, so its absence proves that no child was started.
    const fs::path marker = home.path() / "ran";
    useShell("touch '" + marker.string() + "'; exit 1");
    make();
    auto withSession = cursorContext();
    withSession.sessionId = "s-1";
    auto claude = cursorContext();
    claude.engine = RemoteAgentEngine::claude;
    // Each context misses in one way: a terminal surface, a session already known, another engine,
    // a tty path.
    for (const auto& context : {cursorContext("terminal-app-7"), withSession, claude, cursorContext("/dev/ttys001")}) {
        log->clear();
        EXPECT_EQ(resolve(context), std::nullopt) << context.surfaceId;
        EXPECT_EQ(log->lines(), std::vector<std::string>{line("ineligible")}) << context.surfaceId;
    }
    EXPECT_EQ(currentChecks, 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HostCursorSessionResolverTest, TheLabelTellsHowFarAResolutionCame) {
    make();
    // A refusal at the first check stops before the store. A missing database is noticed after
    // that check, so the count is still 1. A refusal at the second check comes after the read and
    // is logged as "unverified_composer", not "foreground_changed".
    const struct {
        std::vector<bool> answers;
        bool missingDatabase;
        std::string_view outcome;
        int checks;
    } cases[] = {
        {{false}, false, "foreground_changed", 1},
        {{}, true, "storage_unavailable", 1},
        {{true, false}, false, "unverified_composer", 2},
    };
    for (const auto& c : cases) {
        log->clear();
        currentChecks = 0;
        answers = c.answers;
        EXPECT_EQ(resolve(cursorContext(), c.missingDatabase ? home.path() / "none.vscdb" : database()), std::nullopt);
        EXPECT_EQ(log->lines(), std::vector<std::string>{line(c.outcome)}) << c.outcome;
        EXPECT_EQ(currentChecks, c.checks) << c.outcome;
    }

    // A conversation the header does not confirm.
    answers.clear();
    log->clear();
    // The id matches, so the extra flag is the reason for the refusal.
    makeDatabase(database(), kThread, header(kThread, ",\"isBestOfNSubcomposer\":true"), 0);
    EXPECT_EQ(resolve(cursorContext()), std::nullopt);
    EXPECT_EQ(log->lines(), std::vector<std::string>{line("unverified_composer")});
}

TEST_F(HostCursorSessionResolverTest, AnOverlappingCallIsAnsweredAtOnceAndTheFirstCompletes) {
    make();
    // Holds the first call inside its first check, since the clock does not move by itself.
    checkDelay = 100ms;
    auto first = start(cursorContext());
    // Gives the first call 20 ms of real time to reach that wait before the second one starts.
    pumpFor([] { return false; }, 20ms);
    ASSERT_FALSE(first.done());
    auto second = start(cursorContext());
    // The second call ends while the clock stands still, so it did not wait for a check of its
    // own. It is logged as "ineligible".
    pump([&] { return second.done(); });
    EXPECT_EQ(second.value(), std::nullopt);
    EXPECT_FALSE(first.done());
    EXPECT_EQ(log->lines(), std::vector<std::string>{line("ineligible")});

    // Ends the first check. The pumping that follows lets the store's child run and the second
    // check begin its wait, which the next advance ends: 100 + 100 gives elapsedMs=200.
    clock.advance(100ms);
    pumpFor([] { return false; }, 20ms);
    clock.advance(100ms);
    pump([&] { return first.done(); });
    ASSERT_TRUE(first.value());
    EXPECT_TRUE(first.value()->sessionId);
    EXPECT_EQ(log->lines().back(), "agent resolution cursor outcome=resolved elapsedMs=200");

    // The flag was cleared: the next call runs.
    checkDelay = {};
    EXPECT_TRUE(resolve(cursorContext()));
}

}  // namespace
}  // namespace lumorra::host
