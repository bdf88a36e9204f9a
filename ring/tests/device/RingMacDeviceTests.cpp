/*
 * Tests the device's command entry, its snapshot and the life of a session, mostly with a fake
 * ring and partly by setting inner state through Access. A targeted ring that becomes ready leads
 * to "authorizing" and a ring.authorize request; a loss, a radio change, a failed write or a
 * revoke ends the session. Work is queued, so a test calls run() before it looks at the result.
 * Each connection has its own session id, and late reports of an older one must not touch the
 * current one. Events reach the recorder only after signIn().
 */
#include "ring/device/RingMacDevice.h"

#include "LumorraCore/text/Hex.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/testing/device/RingMacDeviceRig.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using namespace std::chrono_literals;
using devicetest::Access;
using devicetest::kAccount;
using testing::FakeRing;

// Starts the device without an account; tests that need one call signIn(), so the state before it
// can be tested as well.
class RingMacDeviceTest : public ::testing::Test, public devicetest::RingMacDeviceRig {
protected:
    void SetUp() override { start(); }

    // Configured, with the events going to the recorder.
    void signIn() {
        configure();
        // The status command is what hands the callback to the device. The events it causes are
        // cleared, so a test begins with an empty list.
        callRaw("status", R"({"account":")" + std::string(kAccount) + R"("})", recorder());
        events.clear();
    }

    nlohmann::json accountParams() const { return {{"account", kAccount}}; }

    // A recording in the store with a seal of `length` bytes started at `startUnix`.
    void storeRecording(std::uint8_t last, std::uint32_t startUnix, std::uint32_t length = 9) {
        // A second store on the same root: what it writes is what the device finds when it builds
        // its snapshot.
        RingRecordStore store(root());
        RecordingID id{std::vector<std::uint8_t>(16, 0xA2)};
        // The id keeps its leading 0xA2 and varies in the last two bytes: 44 is 0x2C, which gives
        // 0x02 and 0x2C.
        id.bytes[14] = static_cast<std::uint8_t>(last >> 4);
        id.bytes[15] = last;
        store.recordSeal(kAccount, id, {length, 1, 0, 1}, startUnix, std::nullopt);
    }
};

TEST_F(RingMacDeviceTest, TheEntryParsesRoutesAndKeepsTheCallbackOnBadParameters) {
    signIn();
    std::vector<std::string> other;
    // Sent along with the bad calls below. Had one of them replaced the callback, the publish
    // would land in this list and not in the recorder.
    const RingMacDevice::Events second = [&](const std::string& name, const std::string&) { other.push_back(name); };
    EXPECT_EQ(callRaw("status", R"([1,2])", second), "error:ring_invalid");
    // Broken JSON has an error of its own, whereas the well-formed array above is merely not an
    // object.
    EXPECT_EQ(callRaw("status", R"({"account":)", second), "error:StrictJsonError.malformed");
    Access::publish(*device);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(other.empty());

    // Command names are matched with their exact case.
    EXPECT_EQ(call("Authorize", accountParams()), "error:ring_invalid");
    EXPECT_EQ(call("STATUS", accountParams()), "error:ring_invalid");
    std::string upper = kAccount;
    // The cast matters because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The account is compared with its case, and a value of the wrong type counts as another
    // account, not as an invalid parameter.
    EXPECT_EQ(call("status", {{"account", upper}}), "error:ring_account_changed");
    EXPECT_EQ(call("status", {{"account", 7}}), "error:ring_account_changed");
    EXPECT_EQ(call("migrationPrepare", {{"account", upper}}), "error:ring_account_changed");
}

TEST_F(RingMacDeviceTest, RecordingIdsMustBeHexBeginningWithA2) {
    // The refused rows have a wrong first byte, too few digits, digits that are not hex, and a
    // number in place of a string. Both accepted rows yield the same lower-case id.
    const struct {
        nlohmann::json value;
        bool accepted;
    } rows[] = {
        {"a2000000000000000000000000000001", true},
        {"A2000000000000000000000000000001", true},
        {"b2000000000000000000000000000001", false},
        {"a20000000000000000000000000001", false},
        {"a2zz0000000000000000000000000001", false},
        {12, false},
    };
    for (const auto& row : rows) {
        const nlohmann::json params = {{"id", row.value}};
        if (row.accepted) {
            EXPECT_EQ(Access::id(*device, params).hex(), "a2000000000000000000000000000001");
        } else {
            EXPECT_THROW(Access::id(*device, params), RingFailure) << row.value;
        }
    }
    EXPECT_THROW(Access::id(*device, nlohmann::json::object()), RingFailure);
}

TEST_F(RingMacDeviceTest, TheSnapshotPagesTheStoredRecordsNewestFirst) {
    // Taken before any sign-in: all sixteen keys are present even then, with an empty account and
    // an empty list, so a reader need not test for missing ones.
    auto snapshot = Access::snapshot(*device);
    EXPECT_EQ(snapshot.size(), 16u);
    for (const char* key : {"account", "epoch", "connection", "state", "scanning", "migration", "records", "charging",
                            "diagnostics", "slots", "recordsOffset", "recordsTotal", "battery", "peripheral",
                            "knownPeripheral", "devices"})
        EXPECT_TRUE(snapshot.contains(key)) << key;
    EXPECT_EQ(snapshot["account"], "");
    EXPECT_EQ(snapshot["records"], nlohmann::json::array());

    signIn();
    // An offset past the end is pulled back, with no records at all to 0.
    Access::setRecordsOffset(*device, 60);
    snapshot = Access::snapshot(*device);
    EXPECT_EQ(snapshot["recordsOffset"], 0);
    EXPECT_EQ(snapshot["recordsTotal"], 0);

    // Halving makes neighbours share a start time: 0 and 1 get 1000, 2 and 3 get 1001, and 44
    // alone gets 1022.
    for (std::uint8_t i = 0; i < 45; ++i) storeRecording(i, 1000 + i / 2);
    Access::setRecordsOffset(*device, 60);
    snapshot = Access::snapshot(*device);
    // 60 lies beyond the 45 records, so the offset falls back to 40, the last page, which has 5
    // left.
    EXPECT_EQ(snapshot["recordsOffset"], 40);
    EXPECT_EQ(snapshot["recordsTotal"], 45);
    ASSERT_EQ(snapshot["records"].size(), 5u);
    // Newest first, so the last page holds the oldest: start times 1001, 1001, 1000, 1000, and one more 1002.
    std::vector<std::uint32_t> starts;
    for (const auto& record : snapshot["records"]) starts.push_back(record["startUnix"].get<std::uint32_t>());
    // Skipping the 40 newest leaves the records 4, 3, 2, 1 and 0.
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{1002, 1001, 1001, 1000, 1000}));

    // A deleted record is neither listed nor counted.
    RingRecordStore store(root());
    // Rebuilds the id that storeRecording() gave to record 0.
    RecordingID first{std::vector<std::uint8_t>(16, 0xA2)};
    first.bytes[14] = 0;
    first.bytes[15] = 0;
    ASSERT_TRUE(store.deleteUserCopy(kAccount, first));
    EXPECT_EQ(Access::snapshot(*device)["recordsTotal"], 44);
}

TEST_F(RingMacDeviceTest, ARecordShowsItsDurationCompletionRetrievalAndDraft) {
    signIn();
    RingRecordStore store(root());
    // The last id byte doubles as the start time, so a higher one is newer and stands earlier in
    // the list: record 3 becomes records[0].
    const auto put = [&](std::uint8_t last, std::uint32_t length, std::uint8_t reason) {
        RecordingID id{std::vector<std::uint8_t>(16, 0xA2)};
        id.bytes[15] = last;
        store.recordSeal(kAccount, id, {length, 1, 0, reason}, last, std::nullopt);
        return id;
    };
    put(1, 122, 1);
    // Records 2 and 3 share the reason 10. Only record 2 is shown as needing retrieval, because
    // record 3 is acknowledged below.
    put(2, 60, 10);
    const auto acked = put(3, 244, 10);
    ASSERT_TRUE(store.markAcked(kAccount, acked, core::WallPoint(std::chrono::seconds(1700000000))));
    std::string text;
    for (int i = 0; i < 130; ++i) text += "e\u0301";  // 130 characters of two scalars each
    ASSERT_TRUE(store.saveDesktopDraft(kAccount, acked, RingDesktopDraft{"ready", text, std::nullopt}));

    const auto records = Access::snapshot(*device)["records"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]["durationMs"], 40);
    EXPECT_EQ(records[2]["retrievalRequired"], false);
    EXPECT_FALSE(records[2].contains("text"));
    // A length of 60 gives a duration of 0, while 122 gives 40 ms.
    EXPECT_EQ(records[1]["durationMs"], 0);
    EXPECT_EQ(records[1]["retrievalRequired"], true);
    EXPECT_EQ(records[0]["complete"], true);
    EXPECT_EQ(records[0]["retrievalRequired"], false);
    EXPECT_EQ(records[0]["phase"], "ready");
    // The text is cut at 120 characters as a reader sees them. Each is one byte for the letter and
    // two for the accent, so 360 bytes remain; a cut at 120 scalars would leave 180.
    EXPECT_EQ(records[0]["text"].get<std::string>().size(), 120u * 3);
    EXPECT_EQ(records[0]["id"], acked.hex());
    // "state" is separate from "phase", which shows the "ready" of the saved draft.
    EXPECT_EQ(records[0]["state"], "pending");
}

TEST_F(RingMacDeviceTest, WithoutAnAccountNothingIsEmitted) {
    callRaw("status", "{}", recorder());
    // Even a forced publish stays silent while no account is configured.
    Access::publish(*device);
    EXPECT_TRUE(events.empty());
}

TEST_F(RingMacDeviceTest, AReadyProtocolThreeMacRingAsksForAuthorisation) {
    auto ring = addRing();
    // Not targeted, or no account: nothing.
    link->connect(ring->peripheral()->identifier());
    run();
    signIn();
    Access::setTarget(*device, core::Uuid::random(random));
    link->connect(ring->peripheral()->identifier());
    run();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(session(), "");

    // The ring is the target now, so its becoming ready counts.
    target(ring);
    EXPECT_EQ(state(), "authorizing");
    const auto authorize = named("ring.authorize");
    ASSERT_EQ(authorize.size(), 1u);
    // The whole object is compared, so an added or missing field fails. The connection is the id
    // that the authorize command has to send back.
    EXPECT_EQ(authorize[0].data,
              (nlohmann::json{{"hardwareId", "01AB020304050607"},
                              {"claimed", false},
                              {"explicit", false},
                              {"known", false},
                              {"nonce", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"},
                              {"repair", false},
                              {"account", kAccount},
                              {"epoch", Access::epoch(*device).upperText()},
                              {"connection", session()}}));
    EXPECT_NE(session(), "");
    // The state goes out before the request, so a listener already knows "authorizing" when asked.
    EXPECT_EQ(events.front().name, "ring.state");
    EXPECT_EQ(events.front().data["state"], "authorizing");
}

TEST_F(RingMacDeviceTest, TheAuthorisationRequestTellsKnownRingsPairingNoncesAndRepairs) {
    signIn();
    // A stored hardware id under this account's key is what makes the ring "known".
    defaults->setString(std::string("ring_q2.mac.") + kAccount + ".hardware", "01AB020304050607");
    auto ring = addRing(3, 2, true);
    auto pairing = linktest::pairingValue();
    // With every byte from index 4 on cleared, the request reports an empty nonce rather than a
    // row of zeros.
    std::fill(pairing.begin() + 4, pairing.end(), 0);
    ring->setPairing(pairing);
    Access::setRepairCode(*device, "1234");
    target(ring, true);
    const auto authorize = named("ring.authorize");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0].data["known"], true);
    EXPECT_EQ(authorize[0].data["claimed"], true);
    EXPECT_EQ(authorize[0].data["explicit"], true);
    EXPECT_EQ(authorize[0].data["nonce"], "");
    EXPECT_EQ(authorize[0].data["repair"], true);
}

TEST_F(RingMacDeviceTest, AReadyRingOfTheWrongKindEndsInWrongEndpoint) {
    // Only protocol 3 with endpoint 2 is accepted, and each row misses one of the two.
    const struct {
        int proto;
        std::uint8_t endpoint;
    } rows[] = {{2, 2}, {3, 1}, {1, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.proto) + "/" + std::to_string(row.endpoint));
        // Both the device and the rig's own hold on the link have to go, and run() works off what
        // they left queued, before start() builds a new pair.
        device.reset();
        link.reset();
        run();
        events.clear();
        start();
        signIn();
        auto ring = addRing(row.proto, row.endpoint);
        target(ring);
        EXPECT_EQ(state(), "wrongEndpoint");
        EXPECT_TRUE(named("ring.authorize").empty());
        // The target is dropped together with the connection, so the unsuitable ring is not asked
        // for again.
        EXPECT_FALSE(Access::target(*device));
        EXPECT_EQ(session(), "");
        const auto calls = central().calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(),
                            "cancelConnection " + ring->peripheral()->identifier().upperText()),
                  calls.end());
    }
}

TEST_F(RingMacDeviceTest, AnotherRingClearsTheStatusAndTheSameOneKeepsIt) {
    signIn();
    RingSlotOverview overview{1, 3, 0, "Phone", "Mac", true, 1.5};
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "same ring" : "another ring");
        // Plants a status as if a ring with this hardware id had reported it earlier; the ring
        // connected next has the id 01AB020304050607.
        Access::setStatus(*device, same ? "01AB020304050607" : "FFFF020304050607", 77, overview,
                          {{"fresh", true}, {"batteryPct", 77}});
        auto ring = addRing();
        target(ring);
        ASSERT_EQ(state(), "authorizing");
        // The same ring keeps its last values, but marked as not fresh until it reports again.
        if (same) {
            ASSERT_TRUE(Access::slots(*device).value);
            EXPECT_FALSE(Access::slots(*device).value->fresh);
            EXPECT_EQ(Access::battery(*device), 77);
            EXPECT_EQ((*Access::diagnostics(*device))["fresh"], false);
        } else {
            EXPECT_FALSE(Access::slots(*device).value);
            EXPECT_FALSE(Access::battery(*device));
            EXPECT_FALSE(Access::diagnostics(*device));
        }
        // Ends the session of this round, so the next one starts without a target.
        Access::revoke(*device);
        run();
    }
}

TEST_F(RingMacDeviceTest, ALossEndsTheSessionAndOnlyTheCurrentSessionsLossCounts) {
    signIn();
    auto ring = addRing();
    target(ring);
    // A copy of the id, needed after the device has moved on to the next session.
    const auto first = *Access::session(*device);
    // A running recording is what makes the loss send a ring.cancel.
    Access::startLive(*device, RecordingID{std::vector<std::uint8_t>(16, 0xA2)});
    central().dropConnection(ring->peripheral());
    run();
    // The link reconnects at once and is ready again under a new session.
    const auto cancels = named("ring.cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].data["reason"], "disconnected");
    EXPECT_EQ(cancels[0].data["id"], "a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2");
    // By the time run() returns the state is "authorizing" again, so the short "connecting" can
    // only be found in the events.
    bool sawConnecting = false;
    for (const auto& event : named("ring.state")) sawConnecting |= event.data["state"] == "connecting";
    EXPECT_TRUE(sawConnecting);
    EXPECT_EQ(state(), "authorizing");
    ASSERT_TRUE(Access::session(*device));
    EXPECT_FALSE(*Access::session(*device) == first);

    // A late loss of the first session after the new ready changes nothing.
    Access::disconnected(*device, first, false);
    EXPECT_EQ(state(), "authorizing");

    // A loss the link does not recover from.
    ring->peripheral()->updateValue(FakeRing::kEvt, std::nullopt, platform::BleError::att(3));
    run();
    EXPECT_EQ(state(), "disconnected");
    EXPECT_EQ(session(), "");
}

TEST_F(RingMacDeviceTest, BluetoothOffEndsTheSessionAndPowerWithoutATargetIsIdle) {
    signIn();
    auto ring = addRing();
    target(ring);
    Access::startLive(*device, RecordingID{std::vector<std::uint8_t>(16, 0xA2)});
    central().setState(platform::BleManagerState::poweredOff);
    run();
    EXPECT_EQ(state(), "bluetoothOff");
    EXPECT_EQ(session(), "");
    const auto cancels = named("ring.cancel");
    ASSERT_EQ(cancels.size(), 1u);
    // The cancel names a broader reason than the state, which is "bluetoothOff".
    EXPECT_EQ(cancels[0].data["reason"], "bluetoothUnavailable");

    // Without this the ring would still be the target, and power on would not mean "idle".
    Access::revoke(*device);
    central().setState(platform::BleManagerState::poweredOn);
    run();
    EXPECT_EQ(state(), "idle");
    const struct {
        platform::BleManagerState radio;
        const char* state;
    } rows[] = {{platform::BleManagerState::unauthorized, "bluetoothDenied"},
                {platform::BleManagerState::unsupported, "bluetoothUnavailable"},
                {platform::BleManagerState::resetting, "bluetoothUnavailable"}};
    for (const auto& row : rows) {
        central().setState(row.radio);
        run();
        EXPECT_EQ(state(), row.state);
    }
}

TEST_F(RingMacDeviceTest, RingsSeenWhileScanningAreListedWithBoundedNames) {
    signIn();
    auto ring = addRing();
    link->startScan();  // the link scans, the coordinator does not
    run();
    // The link delivers this sighting, but the device keeps it out of the list because it is not
    // scanning itself.
    central().advertise(ring->peripheral(), "Ignored");
    run();
    EXPECT_TRUE(Access::snapshot(*device)["devices"].empty());

    Access::setScanning(*device, true);
    run();
    std::string longName;
    // Each of these characters takes two bytes, so the name has 200. It is cut to 160 bytes, which
    // is 80 whole characters.
    for (int i = 0; i < 100; ++i) longName += "\u00e9";
    central().advertise(ring->peripheral(), longName);
    run();
    auto devices = Access::snapshot(*device)["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["id"], ring->peripheral()->identifier().upperText());
    EXPECT_EQ(devices[0]["name"].get<std::string>(), longName.substr(0, 160));

    std::vector<std::shared_ptr<testing::ScriptedPeripheral>> others;
    // Together with the ring already listed this makes 65, one more than the list holds.
    for (int i = 0; i < 64; ++i) {
        others.push_back(central().addPeripheral(core::Uuid::random(random), std::nullopt));
        central().advertise(others.back());
    }
    run();
    devices = Access::snapshot(*device)["devices"];
    ASSERT_EQ(devices.size(), 64u);
    bool nameless = false;
    // These were advertised without a name and appear under a default one.
    for (const auto& entry : devices) nameless |= entry["name"] == "Lumorra Ring";
    EXPECT_TRUE(nameless);
    // When the list is full the newcomer is left out, and no earlier entry is pushed away for it.
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(),
                            [&](const auto& entry) { return entry["id"] == others.back()->identifier().upperText(); }),
              0);
    // A ring already in the list is still updated when the list is full, and does not appear
    // twice.
    central().advertise(ring->peripheral(), "Renamed");
    run();
    devices = Access::snapshot(*device)["devices"];
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [](const auto& entry) { return entry["name"] == "Renamed"; }),
              1);
}

TEST_F(RingMacDeviceTest, AWriteFailureRevokesOnlyItsOwnSession) {
    signIn();
    auto ring = addRing();
    target(ring);
    Access::setAuthorized(*device, true);
    RingLink::Completion captured;
    // Replaces the real write and keeps its completion, so the test decides when the failure comes
    // back.
    Access::replaceSend(*device, [&](std::vector<std::uint8_t>, const core::Uuid&, RingLink::Completion completion) {
        captured = std::move(completion);
    });
    Access::send(*device, {0x06});
    ASSERT_TRUE(captured);

    // The ring reconnects under a new session before the failure comes back.
    central().dropConnection(ring->peripheral());
    run();
    ASSERT_EQ(state(), "authorizing");
    // Belongs to the second session, while the captured completion still belongs to the first.
    const std::string current = session();
    captured(RingLinkError(RingLinkFailure::disconnected));
    run();
    EXPECT_EQ(state(), "authorizing");
    EXPECT_EQ(session(), current);

    // A failure of the current session revokes it.
    Access::setAuthorized(*device, true);
    // Overwrites the captured completion with one that belongs to the current session.
    Access::send(*device, {0x06});
    captured(platform::BleError::att(3));
    run();
    EXPECT_EQ(state(), "writeFailed");
    EXPECT_EQ(session(), "");
    EXPECT_EQ(named("ring.state").back().data["state"], "writeFailed");
}

TEST_F(RingMacDeviceTest, AWriteLostWithItsConnectionIsLeftToTheLossReport) {
    signIn();
    auto ring = addRing();
    target(ring);
    Access::setAuthorized(*device, true);
    // Keeps the write open, so that it is the drop that makes it fail.
    ring->setWriteAnswer(FakeRing::WriteAnswer::silent());
    Access::send(*device, {0x06});
    run();
    central().dropConnection(ring->peripheral());
    run();
    // Not "writeFailed": the ring is reconnected and asks for authorisation again.
    for (const auto& event : named("ring.state")) EXPECT_NE(event.data["state"], "writeFailed");
    EXPECT_EQ(state(), "authorizing");
    // The target has to survive, otherwise the returning ring would not be asked for
    // authorisation.
    EXPECT_TRUE(Access::target(*device));
}

TEST_F(RingMacDeviceTest, TheRouteRefreshStampsTheClocksUnixTime) {
    signIn();
    auto ring = addRing();
    target(ring);
    Access::setAuthorized(*device, true);
    // No route has been set yet, so there is nothing to refresh or write.
    Access::refreshRoute(*device);
    run();
    EXPECT_TRUE(ring->written().empty());

    Access::setRoute(*device, {1, 2, 3, 4, 0});
    // The extra 900 ms show that the time is cut to whole seconds and not rounded up.
    clock.setWall(core::WallPoint(std::chrono::seconds(0x12345678)) + 900ms);
    Access::refreshRoute(*device);
    run();
    ASSERT_EQ(ring->written().size(), 1u);
    // The frame is 0x01 and five 32-bit numbers, low byte first, so 0x12345678 ends it as
    // 78563412. The stored route takes the same time.
    EXPECT_EQ(core::hexEncode(ring->written()[0]), "01" "01000000" "02000000" "03000000" "04000000" "78563412");
    EXPECT_EQ(Access::route(*device)->unix, 0x12345678u);

    // Sent only to an authorised ring.
    Access::setAuthorized(*device, false);
    Access::refreshRoute(*device);
    run();
    EXPECT_EQ(ring->written().size(), 1u);
}

TEST_F(RingMacDeviceTest, RevokeEndsTheSessionQuietlyAndKeepsTheAccountAndStatus) {
    signIn();
    // Status but no scan and no target: the revoke has nothing to stop at the radio and only marks
    // the values as stale.
    Access::setStatus(*device, "01AB020304050607", 50, RingSlotOverview{1, 3, 0, "P", "M", true, 2.0},
                      {{"fresh", true}});
    central().clearCalls();
    Access::revoke(*device);
    run();
    EXPECT_TRUE(central().calls().empty()) << "neither a scan stop nor a disconnect without either";
    EXPECT_FALSE(Access::slots(*device).value->fresh);
    EXPECT_EQ((*Access::diagnostics(*device))["fresh"], false);
    EXPECT_EQ(Access::battery(*device), 50);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Access::snapshot(*device)["account"], kAccount);

    // The second round has both a scan and a connected ring, so both radio calls are expected.
    Access::setScanning(*device, true);
    auto ring = addRing();
    target(ring);
    Access::setRepairCode(*device, "code");
    central().clearCalls();
    events.clear();
    Access::revoke(*device);
    run();
    const auto calls = central().calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "stopScan"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cancelConnection " + ring->peripheral()->identifier().upperText()),
              calls.end());
    EXPECT_EQ(state(), "idle");
    // Revoking while a repair code is held leaves the repair "uncertain" and wipes the code.
    EXPECT_EQ(Access::migration(*device).phase, "uncertain");
    EXPECT_FALSE(Access::repairCode(*device));
    // The state did change, yet revoke itself sends no event; announcing it is up to the caller.
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace lumorra::ring
