/*
 * Runs the repair commands migrationPrepare, migrationCancel and recoveryErase against a fake ring
 * and a hand-moved clock. A test first brings the ring to a state through the rig, then sends a
 * command and compares three things: the reply, the phases seen in the ring.state events and the
 * bytes the ring received. Time limits are checked at their edge, just before and at 300 or 30
 * seconds. The rig's event list is shared by everything a test does, so it is cleared right before
 * a command whose phases are read.
 */
#include "ring/device/RingMacDevice.h"

#include "ring/protocol/RingIdentity.h"
#include "ring/testing/device/RingMacDeviceRig.h"
#include "ring/testing/device/RingRecordingFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace lumorra::ring {
namespace {

using namespace std::chrono_literals;
using devicetest::Access;
using devicetest::kAccount;
using testing::FakeRing;

// An erase must name the ring by exactly this text: the same digits with a lower-case b are
// refused further down.
constexpr const char* kHardware = "01AB020304050607";

class RingMacDeviceRepairTest : public ::testing::Test, public devicetest::RingMacDeviceRig {
protected:
    void SetUp() override {
        start();
        configure();
    }

    // Takes params by value and fills in the account, so a test for a missing account has to use
    // call() directly.
    std::string repair(const std::string& name, nlohmann::json params = nlohmann::json::object()) {
        params["account"] = kAccount;
        return call(name, params);
    }
    // The endpoint is a JSON value and not an int, so that strings, fractions and null can be sent
    // as well.
    std::string prepare(nlohmann::json endpoint = 2) { return repair("migrationPrepare", {{"endpoint", endpoint}}); }
    std::string phase() const { return Access::migration(*device).phase; }
    // The phases the "state" events showed, in order.
    std::vector<std::string> phases() const {
        // One entry per event, without merging repeats, so a state event sent for another reason
        // would show up here too.
        std::vector<std::string> out;
        for (const auto& event : named("ring.state")) out.push_back(event.data["migration"]["phase"]);
        return out;
    }
    // A ring connected for recovery and shortcut to "recoveryReady".
    std::shared_ptr<FakeRing> recoveryRing() {
        // The helper returns a value, which rules out the ASSERT macros; after a failed EXPECT it
        // carries on and the calling test fails later as well.
        auto ring = addRing(3, 2, true);
        const std::string reply = call("connect", {{"account", kAccount},
                                                   {"peripheral", ring->peripheral()->identifier().upperText()},
                                                   {"explicit", true},
                                                   {"recovery", true}});
        EXPECT_FALSE(reply.starts_with("error:")) << reply;
        // Checked before run(): the command has set the phase, while the link's work is still to
        // be carried out.
        EXPECT_EQ(phase(), "connecting");
        run();
        // session() names the connection that run() has just brought up, so this call cannot come
        // earlier. A ring connected without the recovery flag ends in "ready" after the same
        // command.
        EXPECT_FALSE(call("authorize", {{"account", kAccount}, {"connection", session()}}).starts_with("error:"));
        EXPECT_EQ(state(), "recoveryReady");
        EXPECT_EQ(phase(), "recoveryReady");
        return ring;
    }
    // The defaults meet both conditions of the erase. A test replaces the whole object, so leaving
    // a key out tests its absence.
    std::string erase(nlohmann::json params = {{"confirmed", true}, {"hardware", kHardware}}) {
        return repair("recoveryErase", std::move(params));
    }
};

TEST_F(RingMacDeviceRepairTest, APreparedCodeIsWrittenShownAndExpires) {
    auto ring = authorizedRing();
    // The later count is relative to this one, so whatever was written while authorising does not
    // matter.
    const auto before = ring->written().size();
    events.clear();
    const std::string reply = prepare();
    ASSERT_FALSE(reply.starts_with("error:")) << reply;
    EXPECT_EQ(phases(), (std::vector<std::string>{"issuing", "issued"}));
    const auto migration = nlohmann::json::parse(reply)["migration"];
    EXPECT_EQ(migration["endpoint"], 2);
    EXPECT_EQ(migration["hardware"], kHardware);
    // The reply carries the code as text and the ring gets it as bytes; decoding the text here
    // lets the frame be compared: 0x30, then endpoint 2, then the decoded bytes.
    const auto code = RingProtocol::migrationCode(migration["code"].get<std::string>());
    ASSERT_TRUE(code);
    const auto written = ring->written();
    ASSERT_EQ(written.size(), before + 1);
    std::vector<std::uint8_t> expected{0x30, 0x02};
    expected.insert(expected.end(), code->begin(), code->end());
    EXPECT_EQ(written.back(), expected);
    // Only the snapshot holds the code: no file of the home has it.
    const std::string text = migration["code"];
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(text), std::string::npos) << entry.path();
    }

    // The code stands 300 s, also after the ring went away.
    clock.advance(299s);
    EXPECT_EQ(phase(), "issued");
    central().dropConnection(ring->peripheral());
    run();
    clock.advance(1s);
    EXPECT_EQ(phase(), "expired");
    // Expiry wipes the code but keeps the hardware id, so the snapshot can still tell which ring
    // the repair was for.
    EXPECT_FALSE(Access::migration(*device).code);
    EXPECT_EQ(Access::migration(*device).hardware, kHardware);
}

TEST_F(RingMacDeviceRepairTest, ALaterRepairVoidsTheEarlierTimeLimit) {
    auto ring = authorizedRing();
    // Counted from here, the first limit falls at 300 s. The second code is made at 100 s, so its
    // limit falls at 400 s.
    const auto first = nlohmann::json::parse(prepare(1))["migration"]["code"];
    clock.advance(100s);
    const auto second = nlohmann::json::parse(prepare(2))["migration"]["code"];
    EXPECT_NE(first, second);
    // Now at 300 s, the moment the first limit would have struck. The next step reaches 400 s and
    // the second one does.
    clock.advance(200s);
    EXPECT_EQ(phase(), "issued") << "the first limit fired";
    clock.advance(100s);
    EXPECT_EQ(phase(), "expired");

    // A cancel has no limit of its own and voids the prepare's.
    prepare();
    // Drops the phases of the three prepares, leaving only those of the cancel.
    events.clear();
    EXPECT_FALSE(repair("migrationCancel").starts_with("error:"));
    EXPECT_EQ(phases(), (std::vector<std::string>{"cancelling", "cancelled"}));
    EXPECT_EQ(ring->written().back(), std::vector<std::uint8_t>{0x32});
    // Had the prepare's limit survived the cancel, the phase would turn to "expired" here.
    clock.advance(300s);
    EXPECT_EQ(phase(), "cancelled");
}

TEST_F(RingMacDeviceRepairTest, RefusedCommandsChangeNothing) {
    // No connection.
    EXPECT_EQ(prepare(), "error:ring_busy");
    auto ring = addRing(3, 2, true);
    target(ring);
    // Connected but not yet authorised: both commands are refused, each with a code of its own.
    EXPECT_EQ(repair("migrationCancel"), "error:ring_disconnected");
    EXPECT_EQ(prepare(), "error:ring_invalid");
    call("authorize", {{"account", kAccount}, {"connection", session()}});
    ASSERT_EQ(state(), "ready");

    // Two numbers out of range, then a string, a fraction and null. None is rounded or converted
    // to a valid endpoint.
    const std::vector<nlohmann::json> endpoints = {3, 0, "2", 2.5, nullptr};
    for (const auto& endpoint : endpoints) EXPECT_EQ(prepare(endpoint), "error:ring_invalid") << endpoint;
    EXPECT_EQ(repair("migrationPrepare"), "error:ring_invalid");
    // The parameters are the valid defaults; the refusal comes from the ring, which was authorised
    // without recovery.
    EXPECT_EQ(erase(), "error:ring_stale");
    EXPECT_EQ(phase(), "idle");
    // Goes past repair(), so no account is sent.
    EXPECT_EQ(call("migrationPrepare", {{"endpoint", 2}}), "error:ring_account_changed");

    // A write in flight, and a recording being streamed.
    ring->setWriteAnswer(FakeRing::WriteAnswer::silent());
    // The fake ring leaves the write unanswered, so the command is still open when the call
    // returns. Commands that follow are refused at once and not queued.
    EXPECT_EQ(prepare(), "pending");
    EXPECT_EQ(phase(), "issuing");
    EXPECT_EQ(prepare(), "error:ring_busy");
    EXPECT_EQ(repair("migrationCancel"), "error:ring_busy");
    // Puts the phase back to its default, so that the check for "idle" below shows the refused
    // cancel did not start.
    Access::setMigration(*device, RingMigrationState{});
    Access::startLive(*device, devicetest::idOf(devicetest::recordingId(1)));
    EXPECT_EQ(repair("migrationCancel"), "error:ring_busy");
    EXPECT_EQ(phase(), "idle");
    // The silent write runs out, so the command in flight ends before the rig does.
    clock.advance(300s);
    run();
}

TEST_F(RingMacDeviceRepairTest, ARecoveryArmsTheEraseAndForgetsTheRingWhenItDrops) {
    auto ring = recoveryRing();
    // Each row spoils one condition: confirmed must be the boolean true, not false, absent or a
    // string, and the hardware id must be there in the exact case.
    const std::vector<nlohmann::json> refused = {
        {{"confirmed", false}, {"hardware", kHardware}},
        {{"hardware", kHardware}},
        {{"confirmed", "true"}, {"hardware", kHardware}},
        {{"confirmed", true}, {"hardware", "01ab020304050607"}},
        {{"confirmed", true}},
    };
    for (const auto& params : refused) EXPECT_EQ(erase(params), "error:ring_stale") << params;
    EXPECT_EQ(phase(), "recoveryReady");
    EXPECT_TRUE(ring->written().empty());

    events.clear();
    const std::string reply = erase();
    ASSERT_FALSE(reply.starts_with("error:")) << reply;
    EXPECT_EQ(phases(), (std::vector<std::string>{"armingErase", "eraseArmed"}));
    EXPECT_EQ(state(), "eraseArmed");
    ASSERT_EQ(ring->written().size(), 1u);
    // The frame is 0x33 followed by sixteen more bytes.
    EXPECT_EQ(ring->written().front().size(), 17u);
    EXPECT_EQ(ring->written().front().front(), 0x33);

    // Leaves only the calls made from the drop onwards, which the check on the last call needs.
    central().clearCalls();
    central().dropConnection(ring->peripheral());
    run();
    EXPECT_EQ(phase(), "eraseCheck");
    EXPECT_EQ(state(), "disconnected");
    // A minute is given for any delayed reconnection to show itself.
    clock.advance(60s);
    EXPECT_EQ(phase(), "eraseCheck");
    EXPECT_EQ(state(), "disconnected");
    // The link's own attempt after the loss is cancelled, and nothing connects again.
    const auto calls = central().calls();
    ASSERT_FALSE(calls.empty());
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // identifier open.
    EXPECT_EQ(calls.back().rfind("cancelConnection ", 0), 0u) << calls.back();
    EXPECT_FALSE(Access::target(*device));
}

TEST_F(RingMacDeviceRepairTest, AFailedOrLostEraseWriteEndsUncertain) {
    auto ring = recoveryRing();
    ring->setWriteAnswer(FakeRing::WriteAnswer::fail(3));
    // A failed write does not prove that the ring ignored the command, hence "uncertain" and not a
    // return to "recoveryReady".
    EXPECT_EQ(erase(), "error:ring_write_uncertain");
    EXPECT_EQ(phase(), "uncertain");
    EXPECT_EQ(Access::migration(*device).hardware, kHardware);
    // 29 s and 1 s make the 30 s after which the uncertain phase moves on to "eraseCheck" by
    // itself.
    clock.advance(29s);
    EXPECT_EQ(phase(), "uncertain");
    clock.advance(1s);
    EXPECT_EQ(phase(), "eraseCheck");
}

TEST_F(RingMacDeviceRepairTest, AConnectionLostWhileArmingAnswersStale) {
    auto ring = recoveryRing();
    ring->setWriteAnswer(FakeRing::WriteAnswer::silent());
    // Written by the completion handler through a reference, so it has to outlive the command.
    std::optional<std::string> answer;
    // Spawned by hand because the outcome arrives only after the drop, and the test needs to read
    // it then.
    boost::asio::co_spawn(runtime.main(),
                          device->command("recoveryErase",
                                          nlohmann::json{{"account", kAccount}, {"confirmed", true}, {"hardware", kHardware}}
                                              .dump()),
                          [&answer](std::exception_ptr error, std::string) {
                              try {
                                  // The handler gets the failure as an exception_ptr; rethrowing
                                  // it is the way to reach the error's code.
                                  if (error) std::rethrow_exception(error);
                                  answer = "ok";
                              } catch (const core::Error& failure) {
                                  answer = failure.code();
                              }
                          });
    run();
    EXPECT_EQ(phase(), "armingErase");
    central().dropConnection(ring->peripheral());
    run();
    clock.advance(1s);
    EXPECT_EQ(answer, "ring_stale");
    // A loss before the write is answered leaves "uncertain". After "eraseArmed" the same loss
    // leads to "eraseCheck".
    EXPECT_EQ(phase(), "uncertain");
}

}  // namespace
}  // namespace lumorra::ring
