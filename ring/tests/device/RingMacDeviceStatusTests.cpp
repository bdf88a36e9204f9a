/*
 * Feeds hand-built heartbeat and slot frames to an authorised device and checks what becomes of
 * them: ring.state events, the slot overview kept in the defaults, and the name written back to
 * the ring. SetUp runs the device with a fixed machine name and authorises one ring. authorize()
 * then clears the events, so counts in a test start at zero. Heartbeats and slot reports each have
 * a freshness limit of 15 seconds, which the tests reach by moving the clock.
 */
#include "ring/device/RingMacDevice.h"

#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/testing/system/FixedMachineFacts.h"
#include "ring/protocol/RingCommands.h"
#include "ring/testing/device/RingMacDeviceRig.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using namespace std::chrono_literals;
using devicetest::Access;
using devicetest::kAccount;
using testing::FakeRing;
using Bytes = std::vector<std::uint8_t>;

// An extended heartbeat (20 bytes, status form 3), or the base form (16 bytes).
Bytes heartbeat(std::uint8_t battery, bool extended, std::uint16_t millivolts = 3900) {
    // Zero-filled, so a flag or fault that is not set below reads as absent.
    Bytes value(extended ? 20 : 16, 0);
    value[0] = 0x83;
    value[9] = battery;
    value[10] = 0x03;  // charging, full
    value[14] = 0x09;  // light fault, storage fault
    if (extended) {
        value[15] = 3;
        // Low byte first: 3900 is 0x0F3C and goes out as 0x3C, 0x0F.
        value[16] = static_cast<std::uint8_t>(millivolts);
        value[17] = static_cast<std::uint8_t>(millivolts >> 8);
        value[18] = 1;  // low
        value[19] = 0;
    }
    return value;
}

// Builds the report for one endpoint; a full overview takes two frames, endpoints 1 and 2, with
// the same revision. Fifteen bytes precede the name, and its length is a single byte, so a name
// may have at most 255 bytes.
Bytes slotFrame(std::uint32_t revision, std::uint8_t endpoint, const std::string& name, std::uint32_t request = 9) {
    Bytes value{0x8A, 1};
    // Both numbers go low byte first, so revision 5 becomes 05 00 00 00.
    for (const std::uint32_t field : {request, revision})
        for (int shift = 0; shift < 32; shift += 8) value.push_back(static_cast<std::uint8_t>(field >> shift));
    value.push_back(endpoint);
    value.push_back(2);  // the Mac's slot selected
    value.push_back(3);  // both bound
    value.push_back(0);
    value.push_back(static_cast<std::uint8_t>(name.size()));
    value.insert(value.end(), name.begin(), name.end());
    return value;
}

// Starts each test with a ring that is already authorised, since reports sent earlier are dropped.
class RingMacDeviceStatusTest : public ::testing::Test, public devicetest::RingMacDeviceRig {
protected:
    void SetUp() override {
        // Must exist before startWithMachine(), which copies the pointer into the options. The
        // last value is the name that the slot test expects to be written.
        machine = std::make_shared<testing::FixedMachineFacts>("Model", "Pretty Name", "Linux", "studio-mac");
        startWithMachine();
        configure();
        // Registers the recorder before the ring is added, so no event of the connection goes
        // unheard.
        callRaw("status", nlohmann::json{{"account", kAccount}}.dump(), recorder());
        ring = addRing(3, 2, true);
        authorize();
    }

    void startWithMachine() {
        RingMacDevice::Options options;
        options.root = root();
        options.defaults = defaults;
        options.clock = &clock;
        options.random = &random;
        options.machine = machine;
        // Stores the link in the rig's member as well. The stopScan() after create() uses that
        // member, so the function has to have run by then.
        options.link = [this] {
            link = RingLink::create(runtime.workers(), factory.factory(), clock, random);
            return link;
        };
        device = RingMacDevice::create(runtime.workers(), std::move(options));
        link->stopScan();
        run();
        // The radio is switched on only after the device has settled, so the power report reaches
        // a device that is listening.
        central().setState(platform::BleManagerState::poweredOn);
        run();
    }

    // Also used after a reconnection, because a new session needs an authorisation of its own.
    void authorize() {
        target(ring);
        const std::string reply = call("authorize", {{"account", kAccount}, {"connection", session()}});
        ASSERT_FALSE(reply.starts_with("error:")) << reply;
        events.clear();
        startWrites = ring->written().size();
    }

    // Picks the frames that begin with 0x34 out of everything written since the ring was added,
    // across sessions, so the count grows over a reconnection.
    std::vector<Bytes> namesWritten() const {
        std::vector<Bytes> out;
        for (const auto& value : ring->written())
            if (!value.empty() && value[0] == 0x34) out.push_back(value);
        return out;
    }
    // Counts since the events were last cleared.
    std::size_t states() const { return named("ring.state").size(); }

    std::shared_ptr<testing::FixedMachineFacts> machine;
    std::shared_ptr<FakeRing> ring;
    std::size_t startWrites = 0;
};

TEST_F(RingMacDeviceStatusTest, AnExtendedHeartbeatShowsBatteryAndDiagnosticsAndABaseOneNothing) {
    // This frame holds a battery value of 64 too, yet the base form changes nothing.
    ring->sendEvent(heartbeat(64, false));
    run();
    EXPECT_EQ(states(), 0u);
    EXPECT_FALSE(Access::battery(*device));

    // 0xFFFF stands for no measurement and must come out as null, not as 65535 mV.
    ring->sendEvent(heartbeat(64, true, 0xFFFF));
    run();
    ASSERT_EQ(states(), 1u);
    const auto snapshot = named("ring.state").back().data;
    EXPECT_EQ(snapshot["battery"], 64);
    EXPECT_EQ(snapshot["charging"], true);
    // Compared as a whole, so an extra or missing key fails too. The fault byte 0x09 has bits 0
    // and 3 set, which appear as lightFault and storageFault while the other faults stay false.
    EXPECT_EQ(snapshot["diagnostics"], (nlohmann::json{{"fresh", true},
                                                       {"batteryMV", nullptr},
                                                       {"charging", true},
                                                       {"full", true},
                                                       {"externalPower", false},
                                                       {"low", true},
                                                       {"critical", false},
                                                       {"lightFault", true},
                                                       {"motorFault", false},
                                                       {"micFault", false},
                                                       {"storageFault", true},
                                                       {"powerFault", false},
                                                       {"opticalUnavailable", false}}));
    ring->sendEvent(heartbeat(101, true));
    run();
    EXPECT_FALSE(Access::battery(*device)) << "a battery value above 100 reads as none";
    // Only the battery value is dropped; the rest of the same frame is taken over, here its
    // default 3900 mV.
    EXPECT_EQ((*Access::diagnostics(*device))["batteryMV"], 3900);
}

TEST_F(RingMacDeviceStatusTest, TheStatusTurnsStaleOnce15SecondsAfterTheLastHeartbeat) {
    // The beats cover 40 s in all, far beyond the limit, and the status stays fresh because each
    // one restarts the 15 s.
    for (int beat = 0; beat < 4; ++beat) {
        ring->sendEvent(heartbeat(50, true));
        run();
        clock.advance(10s);
        EXPECT_EQ((*Access::diagnostics(*device))["fresh"], true) << beat;
    }
    // 10 s have passed since the last beat, so 4 s more make 14 and the next second makes 15.
    const std::size_t before = states();
    clock.advance(4s);
    EXPECT_EQ(states(), before);
    clock.advance(1s);
    EXPECT_EQ(states(), before + 1);
    EXPECT_EQ(named("ring.state").back().data["diagnostics"]["fresh"], false);
    clock.advance(60s);
    // Turning stale is reported once and not repeated while the silence lasts.
    EXPECT_EQ(states(), before + 1);
}

TEST_F(RingMacDeviceStatusTest, ASlotPairIsRememberedPerRingAndTheNameGoesOncePerSession) {
    ring->sendEvent(slotFrame(5, 1, "Phone"));
    run();
    EXPECT_EQ(states(), 0u) << "one half of the pair";
    ring->sendEvent(slotFrame(5, 2, "Mac"));
    run();
    ASSERT_EQ(states(), 1u);
    const auto slots = named("ring.state").back().data["slots"];
    EXPECT_EQ(slots["phoneName"], "Phone");
    EXPECT_EQ(slots["macName"], "Mac");
    EXPECT_EQ(slots["fresh"], true);
    // The key holds both account and hardware id, so each account has its own memory of each ring.
    const auto stored = defaults->data(std::string("ring_q2.mac.") + kAccount + ".slots.01AB020304050607");
    ASSERT_TRUE(stored);
    EXPECT_EQ(nlohmann::json::parse(stored->begin(), stored->end()), slots);

    auto names = namesWritten();
    ASSERT_EQ(names.size(), 1u);
    // Bytes 1 to 4 are the request number, low byte first. The top byte is cast before the shift,
    // since a value of 0x80 or more would otherwise run into the sign bit of an int.
    const std::uint32_t firstRequest =
        names[0][1] | names[0][2] << 8 | names[0][3] << 16 | static_cast<std::uint32_t>(names[0][4]) << 24;
    EXPECT_NE(firstRequest, 0u);
    // The number is read back from the frame and used to build the expected one, so the test does
    // not depend on its value.
    EXPECT_EQ(names[0], RingProtocol::slotName("studio-mac", firstRequest));

    // The same revision again: nothing.
    ring->sendEvent(slotFrame(5, 1, "Phone"));
    ring->sendEvent(slotFrame(5, 2, "Mac"));
    run();
    EXPECT_EQ(states(), 1u);
    // A newer pair: a new overview, but no second name in this session.
    ring->sendEvent(slotFrame(6, 1, "Phone"));
    ring->sendEvent(slotFrame(6, 2, "Mac"));
    run();
    EXPECT_EQ(states(), 2u);
    EXPECT_EQ(namesWritten().size(), 1u);

    // After a reconnection the name goes again, with a new request number, even though it matches.
    central().dropConnection(ring->peripheral());
    run();
    // Clears the events, but namesWritten() still holds the frame of the first session.
    authorize();
    ring->sendEvent(slotFrame(7, 1, "Phone"));
    ring->sendEvent(slotFrame(7, 2, "studio-mac"));
    run();
    names = namesWritten();
    ASSERT_EQ(names.size(), 2u);
    // The frames differ as a whole yet agree from byte 5 on, so the request number is the only
    // thing that changed.
    EXPECT_NE(names[1], names[0]);
    EXPECT_EQ(std::vector<std::uint8_t>(names[1].begin() + 5, names[1].end()),
              std::vector<std::uint8_t>(names[0].begin() + 5, names[0].end()));
}

TEST_F(RingMacDeviceStatusTest, TheSlotOverviewTurnsStaleWhenNoReportFollows) {
    ring->sendEvent(slotFrame(5, 1, "Phone"));
    ring->sendEvent(slotFrame(5, 2, "Mac"));
    run();
    const std::size_t before = states();
    clock.advance(14s);
    EXPECT_TRUE(Access::slots(*device).value->fresh);
    clock.advance(1s);
    EXPECT_FALSE(Access::slots(*device).value->fresh);
    EXPECT_EQ(states(), before + 1);
    // The overview itself stays available as stale, while its revision is forgotten.
    EXPECT_FALSE(Access::slots(*device).revision);
}

TEST_F(RingMacDeviceStatusTest, ReportsOfAnotherSessionOrBeforeAuthorisationAreDropped) {
    central().dropConnection(ring->peripheral());
    run();
    // The link has reconnected by itself, so the frames below arrive on a live connection that
    // nobody has authorised yet.
    ASSERT_EQ(state(), "authorizing");
    events.clear();
    ring->sendEvent(heartbeat(50, true));
    // Both halves are sent, so an incomplete pair cannot be the reason for the silence.
    ring->sendEvent(slotFrame(9, 1, "Phone"));
    ring->sendEvent(slotFrame(9, 2, "Mac"));
    run();
    EXPECT_EQ(states(), 0u);
    EXPECT_TRUE(namesWritten().size() <= 1u);
}

}  // namespace
}  // namespace lumorra::ring
