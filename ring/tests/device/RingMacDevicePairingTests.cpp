/*
 * Drives a RingMacDevice against a fake ring, from choosing a target until the authorize command
 * succeeds, is refused or is cut off. Choosing a target brings the device to "authorizing" with a
 * session id; authorize then takes that id, the account and, for an unclaimed ring, the nonce from
 * its pairing value. The tests compare the reply or error text, the device state with its events,
 * and the exact bytes the ring received. One device serves a whole test, so rounds within a test
 * are parted by Access::revoke and run(), and a later round must use the new session id.
 */
#include "ring/device/RingMacDevice.h"

#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/protocol/RingCommands.h"
#include "ring/protocol/RingIdentity.h"
#include "ring/testing/device/RingMacDeviceRig.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using namespace std::chrono_literals;
using devicetest::Access;
using devicetest::kAccount;
using devicetest::kInstallation;
using testing::FakeRing;
using Bytes = std::vector<std::uint8_t>;

// The nonce that RingMacDevice::pairing reads out of linktest::pairingValue(): 16 bytes written as
// 32 lower-case hex digits. The two have to change together.
constexpr const char* kNonce = "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf";

// gtest builds a new fixture object, and with it a new rig, for each test, so a test sets up
// whatever ring, stored value or pending code it relies on.
class RingMacDevicePairingTest : public ::testing::Test, public devicetest::RingMacDeviceRig {
protected:
    // The status call names the account and hands over the recorder before a ring exists. The
    // events this causes are dropped, so that the counts in the tests start from zero.
    void SetUp() override {
        start();
        configure();
        callRaw("status", nlohmann::json{{"account", kAccount}}.dump(), recorder());
        events.clear();
    }

    // Reads session() at the moment of the call, so it has to be called after target() and again
    // after a reconnect; a value kept from before would be answered with ring_stale. Without a
    // nonce the key is left out altogether rather than sent as null.
    nlohmann::json params(std::optional<std::string> nonce = std::nullopt) const {
        nlohmann::json value = {{"account", kAccount}, {"connection", session()}};
        if (nonce) value["nonce"] = *nonce;
        return value;
    }

    // A claimed protocol-3 ring, ready and waiting for the authorisation.
    std::shared_ptr<FakeRing> readyRing(bool claimed = true, bool explicitly = false) {
        auto ring = addRing(3, 2, claimed);
        target(ring, explicitly);
        // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_EQ(state(), "authorizing");
        return ring;
    }

    // Hands its argument back unchanged and only checks the length of a route write: one leading
    // byte and five fields of four bytes make 21.
    static Bytes route(const Bytes& written) {
        EXPECT_EQ(written.size(), 21u);
        return written;
    }
    // Reads one little-endian field of a route write. Index 0 starts at byte 1 and index 4 at byte
    // 17, so the last field ends at byte 20, the final byte of the 21.
    static std::uint32_t field(const Bytes& route, std::size_t index) {
        const std::size_t at = 1 + 4 * index;
        // The top byte is widened before its shift: as a promoted int, a value of 0x80 or more
        // shifted by 24 would run into the sign bit.
        return route[at] | route[at + 1] << 8 | route[at + 2] << 16 | static_cast<std::uint32_t>(route[at + 3]) << 24;
    }
};

TEST(RingMacDevicePairingValueTest, OnlyAWellFormedPairingValueYieldsANonce) {
    const auto good = linktest::pairingValue();
    EXPECT_EQ(RingMacDevice::pairing(good), kNonce);
    // Each variant below spoils one property of the good value. The nonce occupies the bytes from
    // index 4 on, and a nonce of zeros counts as none.
    auto zeroNonce = good;
    std::fill(zeroNonce.begin() + 4, zeroNonce.end(), 0);
    auto zeroField = good;
    // Bytes 2 and 3 are judged together: both zero is refused here, while the last case of this
    // test clears byte 2 alone and is accepted.
    zeroField[2] = zeroField[3] = 0;
    auto flagClear = good;
    // 0xFE has every bit set except the lowest, so this fails on that bit alone; 0xFF further down
    // passes.
    flagClear[1] = 0xFE;
    auto format = good;
    format[0] = 2;
    auto shortValue = good;
    shortValue.pop_back();
    for (const auto& value : {zeroNonce, zeroField, flagClear, format, shortValue})
        EXPECT_FALSE(RingMacDevice::pairing(value)) << core::hexEncode(value);
    auto oneField = good;
    oneField[2] = 0;
    oneField[1] = 0xFF;
    EXPECT_TRUE(RingMacDevice::pairing(oneField));
}

// An unusable pairing value does not stop the ring from being offered: ring.authorize still goes
// out once, with an empty nonce. The bind is refused later, when authorize is called, and the
// device stays in "authorizing" with nothing written.
TEST_F(RingMacDevicePairingTest, APairingValueWithoutANonceCannotBind) {
    std::vector<Bytes> values(3, linktest::pairingValue());
    std::fill(values[0].begin() + 4, values[0].end(), 0);
    values[1][2] = values[1][3] = 0;
    values[2][1] = 0x02;
    for (const auto& value : values) {
        SCOPED_TRACE(core::hexEncode(value));
        // Ends the previous round's session before the events are cleared. In the other order,
        // events of the old ring could be counted together with the one ring.authorize expected
        // below.
        Access::revoke(*device);
        run();
        events.clear();
        auto ring = addRing(3, 2, false);
        // Has to be in place before target(), which takes the device as far as the ring.authorize
        // event that reports the nonce.
        ring->setPairing(value);
        target(ring, true);
        ASSERT_EQ(named("ring.authorize").size(), 1u);
        EXPECT_EQ(named("ring.authorize")[0].data["nonce"], "");
        // The last two values still hold this very nonce from byte 4 on. It is refused all the
        // same, because the value around it is not well formed.
        EXPECT_EQ(call("authorize", params(kNonce)), "error:ring_pairing_required");
        EXPECT_TRUE(ring->written().empty());
        EXPECT_EQ(state(), "authorizing");
    }
}

TEST_F(RingMacDevicePairingTest, TheRequestIsCheckedBeforeAnythingIsWritten) {
    auto ring = readyRing(false, true);
    const std::string current = session();
    std::string lower = current;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct {
        const char* name;
        nlohmann::json params;
        // The rows share one unclaimed ring, so a refused request must leave the session as it was
        // for the next row. The first four carry no nonce either, yet report the account or the
        // connection, which shows that both are checked before the nonce.
        const char* error;
    } rows[] = {
        {"another account", {{"account", kInstallation}, {"connection", current}}, "ring_account_changed"},
        {"no connection text", {{"account", kAccount}}, "ring_stale"},
        {"the session in lower case", {{"account", kAccount}, {"connection", lower}}, "ring_stale"},
        {"an earlier session",
         {{"account", kAccount}, {"connection", core::Uuid::random(random).upperText()}},
         "ring_stale"},
        {"an unclaimed ring without a nonce", {{"account", kAccount}, {"connection", current}}, "ring_pairing_required"},
        {"another nonce",
         {{"account", kAccount}, {"connection", current}, {"nonce", "00000000000000000000000000000001"}},
         "ring_pairing_required"},
        {"a nonce bind cannot read",
         {{"account", kAccount}, {"connection", current}, {"nonce", std::string(kNonce) + "0"}},
         "ring_pairing_required"},
    };
    for (const auto& row : rows) EXPECT_EQ(call("authorize", row.params), std::string("error:") + row.error) << row.name;
    EXPECT_TRUE(ring->written().empty());
    EXPECT_EQ(state(), "authorizing");
    // A refusal must also leave no authorisation marked as running, since a request made while one
    // is pending is answered with ring_stale.
    EXPECT_FALSE(Access::authorizing(*device));

    Access::revoke(*device);
    run();
    auto claimed = readyRing(true, true);
    EXPECT_EQ(call("authorize", params(kNonce)), "error:ring_pairing_required") << "a claimed ring is not bound again";
    EXPECT_TRUE(claimed->written().empty());
}

// Follows a successful bind through to the repeating route write. The nonce is accepted in either
// case of its hex digits, and the order of the five writes is part of what is checked: proof
// first, route fourth, the single byte 0x06 last.
TEST_F(RingMacDevicePairingTest, AnUpperCaseNonceBindsAndTheSessionStartsInOrder) {
    auto ring = readyRing(false, true);
    std::string upper = kNonce;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string reply = call("authorize", params(upper));
    ASSERT_FALSE(reply.starts_with("error:")) << reply;
    EXPECT_EQ(nlohmann::json::parse(reply)["state"], "ready");
    EXPECT_EQ(state(), "ready");
    // The mark that the user chose this ring explicitly is used up by the success.
    EXPECT_FALSE(Access::explicitly(*device));

    const auto written = ring->written();
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[0], *RingProtocol::bind(upper, kAccount, kInstallation));
    EXPECT_EQ(written[1], (Bytes{0x20, 0x00}));
    EXPECT_EQ(written[2], (Bytes{0x05, 0x01}));
    const Bytes first = route(written[3]);
    EXPECT_EQ(written[4], (Bytes{0x06}));
    EXPECT_EQ(first[0], 0x01);
    // Fields 0 to 2 are CRC-32 values of the account, the installation and the session text. Field
    // 3 is the context token, which must not be 0, and field 4 is the wall clock in seconds.
    EXPECT_EQ(field(first, 0), RingProtocol::crc32(core::asBytes(kAccount)));
    EXPECT_EQ(field(first, 1), RingProtocol::crc32(core::asBytes(kInstallation)));
    EXPECT_EQ(field(first, 2), RingProtocol::crc32(core::asBytes(session())));
    EXPECT_NE(field(first, 3), 0u);
    EXPECT_EQ(field(first, 4), 1700000000u);

    // Success stores the peripheral identifier and the hardware id under keys that contain the
    // account, so what one account learns is kept apart from another's.
    EXPECT_EQ(defaults->string(std::string("ring_q2.mac.") + kAccount + ".peripheral"),
              ring->peripheral()->identifier().upperText());
    EXPECT_EQ(defaults->string(std::string("ring_q2.mac.") + kAccount + ".hardware"), "01AB020304050607");
    EXPECT_EQ(named("ring.state").back().data["state"], "ready");

    // The route again at 8 s and 16 s with the clock's time; the rest of the snapshot stays.
    clock.advance(7s);
    // Seven seconds after the first route nothing more has been sent; the eighth second brings the
    // repeat.
    EXPECT_EQ(ring->written().size(), 5u);
    clock.advance(1s);
    clock.advance(8s);
    const auto later = ring->written();
    ASSERT_EQ(later.size(), 7u);
    EXPECT_EQ(field(route(later[5]), 4), 1700000008u);
    EXPECT_EQ(field(route(later[6]), 4), 1700000016u);
    // Compares the first four fields only, since field 4 is the time and is meant to move on.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(field(later[6], i), field(first, i)) << i;

    // The timer ends with the session.
    Access::revoke(*device);
    run();
    // From 16 s this runs to 46 s and would cover the repeats at 24, 32 and 40 s if the timer were
    // still alive.
    clock.advance(30s);
    EXPECT_EQ(ring->written().size(), 7u);
}

// Runs three sessions on one device with a claimed ring. Account and installation fields must stay
// equal across them, while the session checksum and the context token must differ from one round
// to the next.
TEST_F(RingMacDevicePairingTest, EachAuthorisationDrawsItsOwnContextTokenAndEachConnectionItsOwnRing) {
    std::vector<Bytes> routes;
    for (int round = 0; round < 3; ++round) {
        Access::revoke(*device);
        run();
        auto ring = readyRing();
        ASSERT_FALSE(call("authorize", params()).starts_with("error:"));
        const auto written = ring->written();
        ASSERT_GE(written.size(), 4u);
        EXPECT_EQ(written.front(), RingProtocol::auth(kAccount, kInstallation));
        // The route is the write before last, because the single byte 0x06 follows it. Counting
        // from the end keeps this independent of how many writes come before.
        routes.push_back(route(written[written.size() - 2]));
        central().dropConnection(ring->peripheral());  // a fresh session next time
        run();
    }
    for (std::size_t i = 1; i < routes.size(); ++i) {
        EXPECT_EQ(field(routes[i], 0), field(routes[0], 0));
        EXPECT_EQ(field(routes[i], 1), field(routes[0], 1));
        EXPECT_NE(field(routes[i], 2), field(routes[i - 1], 2));
        EXPECT_NE(field(routes[i], 3), field(routes[i - 1], 3));
        EXPECT_NE(field(routes[i], 3), 0u);
    }
}

TEST_F(RingMacDevicePairingTest, ASecondRequestIsStaleWhileTheFirstIsPending) {
    auto ring = readyRing();
    // Leaves the proof unanswered, which holds the first authorize in the middle of its work until
    // answerWrite() is called.
    ring->queueWriteAnswer(FakeRing::WriteAnswer::silent());
    std::optional<std::string> first;
    // Spawned by hand because this command has no result yet; an empty optional afterwards means
    // that it is still waiting.
    boost::asio::co_spawn(runtime.main(), device->command("authorize", params().dump(), {}),
                          [&first](std::exception_ptr error, std::string result) {
                              first = error ? std::string("error") : result;
                          });
    run();
    EXPECT_FALSE(first);
    EXPECT_TRUE(Access::authorizing(*device));
    EXPECT_EQ(call("authorize", params()), "error:ring_stale");

    ring->peripheral()->answerWrite();
    run();
    ASSERT_TRUE(first);
    EXPECT_EQ(nlohmann::json::parse(*first)["state"], "ready");
    EXPECT_EQ(call("authorize", params()), "error:ring_stale") << "and after it succeeded";
}

TEST_F(RingMacDevicePairingTest, AProofLostWithTheConnectionIsStaleAndTheRingComesBack) {
    auto ring = readyRing();
    ring->queueWriteAnswer(FakeRing::WriteAnswer::silent());
    std::optional<std::string> reply;
    boost::asio::co_spawn(runtime.main(), device->command("authorize", params().dump(), {}),
                          [&reply](std::exception_ptr error, std::string result) {
                              if (!error) {
                                  reply = result;
                                  return;
                              }
                              // The completion handler receives an exception_ptr, so the error
                              // code can be read only by rethrowing it and catching core::Error.
                              try {
                                  std::rethrow_exception(error);
                              } catch (const core::Error& failure) {
                                  reply = "error:" + failure.code();
                              }
                          });
    run();
    ASSERT_FALSE(reply);
    central().dropConnection(ring->peripheral());
    run();
    EXPECT_EQ(reply, "error:ring_stale");
    bool connecting = false;
    for (const auto& event : named("ring.state")) connecting |= event.data["state"] == "connecting";
    EXPECT_TRUE(connecting);
    EXPECT_TRUE(named("ring.state").back().data["state"] == "authorizing") << "reconnected and asking again";
    // A lost connection keeps the target, which is what lets the device reconnect by itself. The
    // refused proof in the next test clears it.
    EXPECT_TRUE(Access::target(*device));
}

// In contrast to a lost connection, a refusal by the ring clears both the session and the target,
// so the device does not try the same ring again by itself.
TEST_F(RingMacDevicePairingTest, ARefusedProofEndsTheSession) {
    auto ring = readyRing();
    ring->queueWriteAnswer(FakeRing::WriteAnswer::fail(5));
    EXPECT_EQ(call("authorize", params()), "error:ring_authorization");
    EXPECT_EQ(state(), "authorizationFailed");
    EXPECT_EQ(session(), "");
    EXPECT_FALSE(Access::target(*device));
    EXPECT_EQ(named("ring.state").back().data["state"], "authorizationFailed");
}

TEST_F(RingMacDevicePairingTest, AStoredOverviewComesBackStaleAndAnUndecodableOneIsDropped) {
    const std::string key = std::string("ring_q2.mac.") + kAccount + ".slots.01AB020304050607";
    const RingSlotOverview stored{1, 3, 0, "Phone", "Mac", true, 12.5};
    const std::string json = stored.toJson().dump();
    // Stored under account and hardware id before authorisation, because authorising is the step
    // that loads it.
    defaults->setData(key, core::asBytes(json));
    readyRing();
    ASSERT_FALSE(call("authorize", params()).starts_with("error:"));
    ASSERT_TRUE(Access::slots(*device).value);
    auto expected = stored;
    // The stored copy says fresh, but the loaded one must not: it describes an earlier session and
    // the ring has not confirmed it yet.
    expected.fresh = false;
    EXPECT_EQ(*Access::slots(*device).value, expected);
    EXPECT_FALSE(Access::slotNameSent(*device));

    Access::revoke(*device);
    run();
    // Valid JSON that lacks most of the overview's members. It cannot be decoded, and this must
    // cost the slots only, not the authorisation.
    defaults->setData(key, core::asBytes(std::string_view("{\"selected\":1}")));
    readyRing();
    const std::string reply = call("authorize", params());
    ASSERT_FALSE(reply.starts_with("error:")) << reply;
    EXPECT_TRUE(nlohmann::json::parse(reply)["slots"].is_null());
}

// With a repair code pending, the plain proof is tried first. If the ring refuses it, the claim is
// written and then the proof again; if the claim is refused as well, it ends there and the
// migration is left "uncertain".
TEST_F(RingMacDevicePairingTest, AMigrationClaimRunsOnlyWhenTheRingRefusesAuth) {
    const std::string code = "0123-4567-89AB-CDEF-0123-4567-89AB-CDEF";
    const auto claim = *RingProtocol::migrationClaim(code, kAccount, kInstallation);
    const auto auth = RingProtocol::auth(kAccount, kInstallation);
    const struct {
        const char* name;
        std::vector<FakeRing::WriteAnswer> answers;
        std::vector<Bytes> proofs;
        const char* result;
        const char* phase;
    } rows[] = {
        {"accepts auth", {}, {auth}, "ready", "migrated"},
        {"refuses the first auth", {FakeRing::WriteAnswer::fail(8)}, {auth, claim, auth}, "ready", "migrated"},
        {"refuses the claim", {FakeRing::WriteAnswer::fail(8), FakeRing::WriteAnswer::fail(8)}, {auth, claim},
         "authorizationFailed", "uncertain"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Access::revoke(*device);
        run();
        // Set again in each round because authorize uses the code up whatever the outcome, as the
        // last check of the loop shows.
        Access::setRepairCode(*device, code);
        auto ring = readyRing();
        // The queued answers meet the proofs in order; a write with no queued answer succeeds. One
        // fail(8) therefore hits the first auth only, and two hit the auth and the claim.
        for (const auto& answer : row.answers) ring->queueWriteAnswer(answer);
        const std::string reply = call("authorize", params());
        EXPECT_EQ(state(), row.result) << reply;
        const auto written = ring->written();
        ASSERT_GE(written.size(), row.proofs.size());
        // Compares only the leading writes, because a successful authorisation goes on to write
        // the start of the session.
        EXPECT_EQ(std::vector<Bytes>(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(row.proofs.size())),
                  row.proofs);
        const auto& migration = Access::migration(*device);
        EXPECT_EQ(migration.phase, row.phase);
        EXPECT_EQ(migration.hardware, "01AB020304050607");
        EXPECT_EQ(migration.endpoint, std::string_view(row.phase) == "migrated" ? std::optional<std::int64_t>(2)
                                                                              : std::nullopt);
        EXPECT_FALSE(Access::repairCode(*device));
    }

    // A pending code the claim cannot be built from: the plain proof alone.
    Access::revoke(*device);
    run();
    Access::setRepairCode(*device, "not a code");
    auto ring = readyRing();
    ASSERT_FALSE(call("authorize", params()).starts_with("error:"));
    EXPECT_EQ(ring->written().front(), auth);
    EXPECT_EQ(Access::migration(*device).phase, "migrated");
}

// Runs the same recovery request twice against a claimed ring, and only the explicit choice of the
// ring differs. Success ends in "recoveryReady", which is not an authorised session: no proof,
// route or other write reaches the ring.
TEST_F(RingMacDevicePairingTest, RecoveryNeedsAnExplicitRingInPairingModeAndWritesNothing) {
    Access::setRecoveryRequested(*device, true);
    auto ring = readyRing(true, false);
    EXPECT_EQ(call("authorize", params()), "error:ring_pairing_required");
    Access::revoke(*device);
    run();
    // Requested anew after the revoke, so the second half does not depend on whether the request
    // outlives it.
    Access::setRecoveryRequested(*device, true);
    ring = readyRing(true, true);
    const std::string reply = call("authorize", params());
    ASSERT_FALSE(reply.starts_with("error:")) << reply;
    EXPECT_EQ(state(), "recoveryReady");
    EXPECT_EQ(nlohmann::json::parse(reply)["migration"],
              (nlohmann::json{{"phase", "recoveryReady"}, {"code", nullptr}, {"endpoint", nullptr},
                              {"hardware", "01AB020304050607"}}));
    EXPECT_TRUE(ring->written().empty());
    EXPECT_FALSE(Access::authorized(*device));
}

}  // namespace
}  // namespace lumorra::ring
