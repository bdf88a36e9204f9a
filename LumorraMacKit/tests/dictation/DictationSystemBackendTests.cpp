/*
 * Drives the backend through the ports it hands out, with fakes standing in for the system's
 * monitors, permissions, audio and key taps, and checks what reaches them. One io_context and one
 * ManualClock carry the queued and timed work, so a test acts, moves the clock, and then looks at
 * the fakes or at the inputs recorded in fed. The remover returned by a monitor call undoes the
 * whole set: monitors, trust poll and globe tap.
 */
#include "dictation/DictationSystemBackend.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/audio/FakeAudioInputs.h"
#include "LumorraPlatform/testing/audio/FakeCuePlayers.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/input/ScriptedGlobeKeyTap.h"
#include "LumorraPlatform/testing/input/ScriptedKeyEventMonitors.h"
#include "dictation/MacDictationCue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using D = MacDictationHoldDetector;
using platform::KeyEvent;

class ScriptedMicrophoneAuthorization final : public platform::MicrophoneAuthorization {
public:
    std::string answer = "authorized";
    bool grants = true;
    int requests = 0;
    std::string status() override { return answer; }
    // The body of this coroutine starts when it is awaited, so requests counts requests that
    // really ran, and grants is read at that moment.
    core::asio::awaitable<bool> request() override {
        ++requests;
        co_return grants;
    }
};

// Inputs carry their time as a plain double in seconds, so an uptime 1000 s after the clock's
// epoch has to become 1000.0 to be compared.
double seconds(core::UptimePoint at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

class DictationSystemBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.attach(io);
        clock.advance(1000s);  // an uptime far from zero, so a wrong clock shows
        backend = DictationSystemBackend::make(
            defaults, {io.get_executor(), clock, monitors, trust, access, inputs.maker(), &platform::makeAudioConverter,
                       players, taps, [] { return DictationCapability::ExternalTarget{"other", nullptr}; }});
        ports.emplace(backend->ports());
    }
    // The ports go before the backend, and the last run lets handlers they left queued finish
    // while the clock, the io_context and the fakes still exist.
    void TearDown() override {
        ports.reset();
        backend.reset();
        clock.runUntilIdle();
    }
    // Installs a handler that records what it is fed and answers `consume`.
    std::function<void()> install(bool consume = false) {
        // The function returned is the remover. The consume flag is captured by copy, so a handler
        // keeps the answer it was installed with.
        return ports->monitor([this, consume](const D::Input& input) {
            fed.push_back(input);
            return consume;
        });
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<lumorra::testing::ScriptedKeyEventMonitors> monitors =
        std::make_shared<lumorra::testing::ScriptedKeyEventMonitors>();
    std::shared_ptr<lumorra::testing::FixedHostPermissions> trust =
        std::make_shared<lumorra::testing::FixedHostPermissions>();
    std::shared_ptr<ScriptedMicrophoneAuthorization> access = std::make_shared<ScriptedMicrophoneAuthorization>();
    lumorra::testing::FakeAudioInputs inputs;
    std::shared_ptr<lumorra::testing::FakeCuePlayers> players = std::make_shared<lumorra::testing::FakeCuePlayers>();
    std::shared_ptr<lumorra::testing::ScriptedGlobeKeyTap> taps = std::make_shared<lumorra::testing::ScriptedGlobeKeyTap>();
    std::shared_ptr<DictationSystemBackend> backend;
    std::optional<DictationCapability::Ports> ports;
    std::vector<D::Input> fed;
};

TEST_F(DictationSystemBackendTest, PermissionsMapTheMicrophoneStatusAndReadTrustAnew) {
    // Four statuses pass through unchanged and an unknown word falls back to denied:
    // "undetermined" resembles "notDetermined" but still gives "denied".
    const struct {
        const char* status;
        const char* expected;
    } cases[] = {{"authorized", "authorized"}, {"restricted", "restricted"}, {"notDetermined", "notDetermined"},
                 {"denied", "denied"},         {"undetermined", "denied"},   {"", "denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The status changes after the backend was made, so a value kept from construction would
        // pass the first case and fail from the second on.
        access->answer = c.status;
        EXPECT_EQ(ports->permissions().microphone, c.expected);
    }
    EXPECT_FALSE(ports->permissions().accessibility);
    trust->set({false, true});
    EXPECT_TRUE(ports->permissions().accessibility);
}

TEST_F(DictationSystemBackendTest, TheMicrophoneRequestAsksTheSystemAndGivesItsAnswer) {
    for (const bool grants : {true, false}) {
        access->grants = grants;
        lumorra::testing::TestTask<bool> request(io.get_executor(), ports->requestMicrophone());
        clock.runUntilIdle();
        ASSERT_TRUE(request.succeeded());
        EXPECT_EQ(request.value(), grants);
    }
    EXPECT_EQ(access->requests, 2);
}

TEST_F(DictationSystemBackendTest, MonitorInstallsTwoMonitorsAndOnePollAndTheRemoverTakesAllAway) {
    install();
    const auto remove = install();  // a second monitor call replaces the first set
    // Each install adds one local and one global monitor. The second call takes the first pair
    // down, which leaves one of each here, while the running total checked below stays at four.
    EXPECT_EQ(monitors->localCount(), 1u);
    EXPECT_EQ(monitors->globalCount(), 1u);
    EXPECT_EQ(backend->monitorCount(), 2u);
    EXPECT_TRUE(backend->trustPollRunning());

    remove();
    EXPECT_EQ(monitors->localCount() + monitors->globalCount(), 0u);
    EXPECT_FALSE(backend->trustPollRunning());
    EXPECT_FALSE(backend->hasInput());
    EXPECT_FALSE(monitors->deliverLocal({KeyEvent::Type::keyDown, 12, 0}));
    monitors->deliverGlobal({KeyEvent::Type::keyDown, 12, 0});
    // A trust change is what makes a running poll reinstall, and 20 s would span several 5 s
    // polls, so an unchanged total shows that the poll has ended.
    trust->set({false, true});
    clock.advance(20s);  // no poll reinstalls anything
    EXPECT_TRUE(fed.empty());
    EXPECT_EQ(monitors->added(), 4u);
    remove();  // harmless twice
}

TEST_F(DictationSystemBackendTest, EventsReachTheHandlerStampedWithTheUptimeAndOnlyTheLocalMonitorConsumes) {
    for (const bool consume : {true, false}) {
        SCOPED_TRACE(consume);
        fed.clear();
        const auto remove = install(consume);
        // The local monitor calls the handler at once and passes its answer back, so one input is
        // recorded before the io_context has run.
        EXPECT_EQ(monitors->deliverLocal({KeyEvent::Type::flagsChanged, 0, 0x080040}), consume);
        monitors->deliverGlobal({KeyEvent::Type::keyDown, 53, 0x080040});
        EXPECT_EQ(fed.size(), 1u) << "a global event waits for the main context";
        clock.runUntilIdle();
        ASSERT_EQ(fed.size(), 2u);
        const auto* change = std::get_if<D::FlagsChanged>(&fed[0]);
        ASSERT_NE(change, nullptr);
        EXPECT_EQ(change->flags, 0x080040u);
        EXPECT_DOUBLE_EQ(change->at, seconds(clock.uptime()));
        const auto* key = std::get_if<D::KeyDown>(&fed[1]);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->keyCode, 53);
        EXPECT_DOUBLE_EQ(key->at, seconds(clock.uptime()));
        EXPECT_DOUBLE_EQ(ports->now(), seconds(clock.uptime()));
        remove();
    }
}

TEST_F(DictationSystemBackendTest, ATrustChangeReinstallsAtTheNextPollAndNothingElseDoes) {
    install();
    EXPECT_FALSE(backend->trusted());
    // One whole 5 s poll passes with trust unchanged. Trust then changes right after that poll, so
    // 4.9 s more must do nothing and the last 0.1 s reaches the next poll.
    clock.advance(5s);
    EXPECT_EQ(monitors->added(), 2u) << "trust unchanged";
    trust->set({false, true});
    clock.advance(4900ms);
    EXPECT_EQ(monitors->added(), 2u);
    clock.advance(100ms);
    EXPECT_EQ(monitors->added(), 4u);
    EXPECT_TRUE(backend->trusted());
    // A reinstall replaces the pair: four monitors were added over time, but two are in place.
    EXPECT_EQ(backend->monitorCount(), 2u);
    clock.advance(10s);
    EXPECT_EQ(monitors->added(), 4u);
    trust->set({false, false});
    clock.advance(5s);
    EXPECT_EQ(monitors->added(), 6u);
    EXPECT_FALSE(backend->trusted());
    EXPECT_EQ(monitors->localCount() + monitors->globalCount(), 2u);
}

TEST_F(DictationSystemBackendTest, AScheduledActionRunsAfterItsDelayUnlessCancelledFirst) {
    int ran = 0, kept = 0;
    // The delay is in seconds, so 0.3 falls due at 300 ms. The steps of 200 ms and 100 ms land
    // exactly there, with the cancel in between.
    const auto cancelled = ports->schedule(0.3, [&] { ++ran; });
    const auto due = ports->schedule(0.3, [&] { ++kept; });
    clock.advance(200ms);
    cancelled();
    cancelled();
    clock.advance(100ms);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(kept, 1);
    due();  // after the action ran
    due();
    clock.advance(1s);
    EXPECT_EQ(kept, 1);
}

TEST_F(DictationSystemBackendTest, StopEndsCaptureAndCuesAndIsHarmlessWithNothingRunning) {
    ports->stop();
    ports->stop();
    ports->prepare([](std::span<const std::uint8_t>, float) {});
    ports->start();
    ports->cue("stop");
    ASSERT_EQ(inputs.made().size(), 1u);
    ports->stop();
    ports->stop();
    // Two stop calls follow the start, yet the input is stopped once, because the first call also
    // releases it. The fake's record outlives the input and can still be read.
    EXPECT_EQ(inputs.made()[0]->stops, 1);
    EXPECT_TRUE(inputs.made()[0]->destroyed);
    ASSERT_EQ(players->made().size(), 1u);
    EXPECT_FALSE(players->made()[0]->playing);
}

TEST_F(DictationSystemBackendTest, CueNamesPlayOnlyTheirOwnCues) {
    // These names must not even lead to a request for a player, hence the check on attempts and
    // not on players made.
    for (const char* ignored : {"start", "unknown", ""}) ports->cue(ignored);
    EXPECT_EQ(players->attempts, 0);
    for (const char* name : {"stop", "inserted", "cancel"}) ports->cue(name);
    ASSERT_EQ(players->made().size(), 3u);
    std::vector<std::vector<std::uint8_t>> wavs;
    for (const auto& player : players->made()) {
        EXPECT_EQ(player->plays, 1);
        wavs.push_back(player->wav);
    }
    EXPECT_EQ(wavs[0], wav(MacDictationCue::stop));
    EXPECT_EQ(wavs[1], wav(MacDictationCue::inserted));
    EXPECT_EQ(wavs[2], wav(MacDictationCue::cancel));
}

TEST_F(DictationSystemBackendTest, TheGlobeSuppressorKeepsOneTapAndTheRemoverTearsItDown) {
    ports->releaseFn();
    EXPECT_FALSE(backend->globe().teardownPending());
    trust->set({false, true});
    const auto remove = install();
    ports->armFn();
    ports->armFn();
    EXPECT_EQ(taps->creates(), 1);
    EXPECT_TRUE(backend->globe().hasTap());
    EXPECT_TRUE(backend->globe().teardownPending());
    // No releaseFn comes before this, so the remover alone has to drop the tap and clear the
    // teardown that is still pending.
    remove();
    EXPECT_FALSE(backend->globe().hasTap());
    EXPECT_FALSE(backend->globe().teardownPending());
    EXPECT_FALSE(taps->live());
}

}  // namespace
}  // namespace lumorra::mackit
