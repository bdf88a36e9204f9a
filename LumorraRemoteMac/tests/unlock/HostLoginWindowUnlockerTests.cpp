#include "LumorraRemoteMac/unlock/HostLoginWindowUnlocker.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/MemoryAudit.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::MemoryAudit;
using lumorra::testing::RecordingInputEventSink;
using lumorra::testing::ScriptedWindowServer;
using lumorra::testing::TestTask;
using Attempt = HostAutoUnlockAttempt;
using platform::InputEvent;
using platform::KeyInputEvent;
using platform::UnicodeInputEvent;

constexpr std::int32_t kLoginwindow = 88;
constexpr std::int64_t kMark = 0x4C4D4147;  // what the double's source would write, like a marked poster

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

InputEvent key(std::uint16_t code, bool down, std::uint64_t flags = 0) { return {KeyInputEvent{code, down, flags}, 0}; }
InputEvent unicode(std::string_view ascii, bool down) {
    return {UnicodeInputEvent{std::vector<std::uint16_t>(ascii.begin(), ascii.end()), down}, 0};
}
const std::vector<InputEvent> kClear = {key(0, true, 0x100000), key(0, false, 0x100000), key(51, true), key(51, false)};
const std::vector<InputEvent> kReturn = {key(36, true), key(36, false)};

std::vector<InputEvent> concat(std::initializer_list<std::vector<InputEvent>> parts) {
    std::vector<InputEvent> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class HostLoginWindowUnlockerTest : public ::testing::Test {
protected:
    HostLoginWindowUnlockerTest() {
        // A source with state of its own: the unlocker's events must not inherit it.
        sink->setSourceState(kMark, 0x20000);
        sink->setApplications({{std::string("com.apple.finder"), 10}, {std::string("com.apple.loginwindow"), kLoginwindow}});
        setLocked(true);
    }

    void setLocked(bool locked) {
        windowServer->session = platform::SessionDictionary{{"CGSSessionScreenIsLocked", locked}};
    }

    // The secret stays alive for as long as the attempt may read it.
    TestTask<Attempt> start(std::vector<std::uint8_t> secret) {
        secrets.push_back(std::move(secret));
        return TestTask<Attempt>(runtime.main(), unlocker.attempt(secrets.back()));
    }
    Attempt run(std::vector<std::uint8_t> secret) {
        auto task = start(std::move(secret));
        clock.advance(10s);
        EXPECT_TRUE(task.done());
        return task.done() ? task.value() : Attempt::credentialRejected;
    }

    std::vector<InputEvent> posted() const {
        std::vector<InputEvent> events;
        for (const auto& p : sink->posted()) {
            EXPECT_EQ(p.route, platform::InputEventRoute::process(kLoginwindow));
            events.push_back(p.event);
        }
        return events;
    }
    std::size_t lockChecks() const {
        const auto calls = windowServer->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "sessionDictionary"));
    }
    void expectSecretsWiped() const {
        EXPECT_EQ(audit.blocksOutstanding(), 0u);
        EXPECT_EQ(audit.dirtyBlocksReturned(), 0u);
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    MemoryAudit audit;
    std::deque<std::vector<std::uint8_t>> secrets;
    std::shared_ptr<RecordingInputEventSink> sink = std::make_shared<RecordingInputEventSink>();
    std::shared_ptr<ScriptedWindowServer> windowServer = std::make_shared<ScriptedWindowServer>();
    HostLoginWindowUnlocker unlocker{{sink, windowServer, runtime.blocking(), &clock, &audit}};
};

TEST_F(HostLoginWindowUnlockerTest, TypesClearsAndReturnsToTheLoginWindowOnlyInChunksOfTwenty) {
    const std::string password = "abcdefghijklmnopqrstuvwxyz0123";  // 30 ASCII characters
    setLocked(false);  // unlocked at the first check
    EXPECT_EQ(run(bytes(password)), Attempt::unlocked);
    const std::string first = password.substr(0, 20);
    const std::string second = password.substr(20);
    EXPECT_EQ(posted(), concat({kClear,
                                {unicode(first, true), unicode(first, false), unicode(second, true),
                                 unicode(second, false)},
                                kReturn}));
    EXPECT_GT(audit.blocksAllocated(), 0u);
    expectSecretsWiped();
}

TEST_F(HostLoginWindowUnlockerTest, RefusesBeforeAnythingIsPosted) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> secret;
        std::vector<platform::RunningApplication> applications;
    };
    const std::vector<platform::RunningApplication> withLoginwindow{{std::string("com.apple.loginwindow"), kLoginwindow}};
    const Case cases[] = {
        {"empty", {}, withLoginwindow},
        {"4,097 bytes", std::vector<std::uint8_t>(4097, 'a'), withLoginwindow},
        // Linux has no login-window process: its sink reports none, so no X screen locker is typed into.
        {"no login window", bytes("hunter2"), {}},
        {"another program", bytes("hunter2"), {{std::string("org.example.locker"), 12}, {std::nullopt, 13}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->setApplications(c.applications);
        EXPECT_EQ(run(c.secret), Attempt::unavailable);
        EXPECT_TRUE(sink->posted().empty());
        EXPECT_EQ(lockChecks(), 0u);
    }
    expectSecretsWiped();

    // 4,096 bytes are typed.
    sink->setApplications(withLoginwindow);
    setLocked(false);
    EXPECT_EQ(run(std::vector<std::uint8_t>(4096, 'a')), Attempt::unlocked);
    EXPECT_EQ(posted().size(), 4u + 2u * (4096u / 20u + 1u) + 2u);
    expectSecretsWiped();
}

TEST_F(HostLoginWindowUnlockerTest, InvalidTextShowsAfterTheFieldWasCleared) {
    EXPECT_EQ(run({'a', 0xFF, 'b'}), Attempt::unavailable);
    EXPECT_EQ(posted(), kClear);
    EXPECT_EQ(lockChecks(), 0u);
    expectSecretsWiped();
}

TEST_F(HostLoginWindowUnlockerTest, ARefusedCreationStopsThereAndKeepsWhatWasTyped) {
    struct Case {
        std::size_t refusedFrom;  // creations: 0-3 clear the field, 4 and 5 the chunk, 6 and 7 Return
        std::vector<InputEvent> posted;
    };
    const Case cases[] = {
        {0, {}},
        {3, {}},
        {5, concat({kClear, {unicode("pw", true)}})},
        {7, concat({kClear, {unicode("pw", true), unicode("pw", false)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusedFrom);
        sink = std::make_shared<RecordingInputEventSink>();
        sink->setApplications({{std::string("com.apple.loginwindow"), kLoginwindow}});
        sink->refuseCreationsFrom(c.refusedFrom);
        HostLoginWindowUnlocker refusing{{sink, windowServer, runtime.blocking(), &clock, &audit}};
        const std::vector<std::uint8_t> secret = bytes("pw");
        TestTask<Attempt> task(runtime.main(), refusing.attempt(secret));
        clock.advance(10s);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(task.value(), Attempt::unavailable);
        EXPECT_EQ(posted(), c.posted);
    }
    EXPECT_EQ(lockChecks(), 0u);
    expectSecretsWiped();
}

TEST_F(HostLoginWindowUnlockerTest, UnlockedAtTheCheckAfterTheEleventhWait) {
    auto task = start(bytes("hunter2"));
    clock.runUntilIdle();
    // The screen unlocks 1.05 s after Return.
    auto unlockLater = [this]() -> core::asio::awaitable<void> {
        co_await core::Timer(clock).wait(1050ms);
        setLocked(false);
    };
    TestTask<void> unlocking(runtime.main(), unlockLater());
    clock.advance(1000ms);
    EXPECT_FALSE(task.done());
    EXPECT_EQ(lockChecks(), 11u);  // right after Return, then after each of ten waits
    clock.advance(100ms);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), Attempt::unlocked);
    EXPECT_EQ(lockChecks(), 12u);
    expectSecretsWiped();
}

TEST_F(HostLoginWindowUnlockerTest, TimesOutEightSecondsAfterReturnOrWhenTheWaitIsCancelled) {
    auto task = start(bytes("hunter2"));
    clock.advance(7999ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), Attempt::timedOut);
    EXPECT_EQ(lockChecks(), 80u);  // the 80th wait ends the watch without another check
    EXPECT_EQ(posted(), concat({kClear, {unicode("hunter2", true), unicode("hunter2", false)}, kReturn}));

    auto cancelled = start(bytes("hunter2"));
    clock.advance(300ms);
    cancelled.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(cancelled.done());
    EXPECT_EQ(cancelled.value(), Attempt::timedOut);
    expectSecretsWiped();
}

}  // namespace
}  // namespace lumorra::host
