#include "LumorraRemoteMac/privacy/HostNearbyPrivacy.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/bluetooth/SystemBlePeripheral.h"
#include "LumorraPlatform/testing/bluetooth/ScriptedBlePeripheral.h"
#include "LumorraRemoteProtocol/privacy/RemoteNearbyPrivacy.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::ScriptedBlePeripheralFactory;
using platform::BleAttResult;
using platform::BlePeripheralState;
using platform::BleWriteRequest;
namespace nearby = protocol::RemoteNearbyPrivacy;
using Bytes = std::vector<std::uint8_t>;

const std::string kKey(nearby::key);
const std::string kChallenge(nearby::challenge);
const std::string kResponse(nearby::response);

Bytes nonce(std::uint8_t fill, std::size_t size = 32) { return Bytes(size, fill); }

class HostNearbyPrivacyTest : public ::testing::Test {
protected:
    // Enabled, with the radio on, the service added and advertising.
    void serve() {
        privacy.setEnabled(true);
        peripheral().setState(BlePeripheralState::poweredOn);
        peripheral().finishAddingService();
        peripheral().finishStartingAdvertising();
    }
    testing::ScriptedBlePeripheral& peripheral() { return peripherals.peripheral(); }

    Bytes publicKey() {
        const auto answer = peripheral().read("phone", kKey);
        EXPECT_EQ(answer.result, BleAttResult::success);
        return answer.value;
    }
    std::optional<BleAttResult> challenge(const std::string& central, Bytes value, std::size_t offset = 0) {
        return peripheral().write({BleWriteRequest{central, kChallenge, offset, std::move(value)}});
    }
    platform::BleReadAnswer response(const std::string& central) { return peripheral().read(central, kResponse); }

    boost::asio::io_context io;
    ManualClock clock;
    ScriptedBlePeripheralFactory peripherals;
    int changes = 0;
    HostNearbyPrivacy privacy{[this] { ++changes; }, io.get_executor(), peripherals.factory(), clock};
};

TEST_F(HostNearbyPrivacyTest, ServesOneServiceAndPublishesItsKeyOnceAdvertising) {
    privacy.setEnabled(true);
    EXPECT_EQ(*peripherals.made, 1);
    EXPECT_EQ(privacy.feature(), std::nullopt);  // the radio has not reported yet
    peripheral().setState(BlePeripheralState::poweredOn);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(peripheral().calls(),
              (std::vector<std::string>{"stopAdvertising", "removeAllServices", "addService " + std::string(nearby::service)}));
    peripheral().finishAddingService();
    EXPECT_EQ(peripheral().calls().back(), "startAdvertising " + std::string(nearby::service));
    EXPECT_EQ(privacy.feature(), std::nullopt);
    peripheral().finishStartingAdvertising();
    EXPECT_EQ(changes, 2);

    const platform::BleService expected{std::string(nearby::service),
                                        true,
                                        {{kKey, platform::BleProperty::read, platform::BlePermission::readable},
                                         {kChallenge, platform::BleProperty::write, platform::BlePermission::writeable},
                                         {kResponse, platform::BleProperty::read, platform::BlePermission::readable}}};
    EXPECT_EQ(peripheral().services(), (std::vector<platform::BleService>{expected}));

    const Bytes key = publicKey();
    ASSERT_EQ(key.size(), 32u);
    const auto feature = privacy.feature();
    ASSERT_TRUE(feature);
    EXPECT_EQ(*feature, nearby::feature(key));
    EXPECT_EQ(feature->size(), std::string("nearby.v1.").size() + 43);
    EXPECT_EQ(feature->rfind("nearby.v1.", 0), 0u);
}

TEST_F(HostNearbyPrivacyTest, KeepsTheKeyWhileOnAndMakesANewOneOnEverySwitchOn) {
    serve();
    const Bytes key = publicKey();
    const auto feature = privacy.feature();
    privacy.setEnabled(true);
    EXPECT_EQ(publicKey(), key);
    EXPECT_EQ(privacy.feature(), feature);

    privacy.setEnabled(false);
    EXPECT_EQ(privacy.feature(), std::nullopt);
    EXPECT_EQ(peripheral().read("phone", kKey).result, BleAttResult::unlikelyError);
    EXPECT_FALSE(peripheral().isAdvertising());
    EXPECT_TRUE(peripheral().services().empty());

    // The peripheral stays; with its radio on it is configured again at once.
    privacy.setEnabled(true);
    EXPECT_EQ(*peripherals.made, 1);
    peripheral().finishAddingService();
    peripheral().finishStartingAdvertising();
    const Bytes renewed = publicKey();
    EXPECT_NE(renewed, key);
    ASSERT_TRUE(privacy.feature());
    EXPECT_NE(privacy.feature(), feature);
    EXPECT_EQ(*privacy.feature(), nearby::feature(renewed));
}

TEST_F(HostNearbyPrivacyTest, SignsAChallengeThatThePhoneVerifiesForLessThanTenSeconds) {
    serve();
    const Bytes key = publicKey();
    EXPECT_EQ(challenge("phone", nonce(1)), BleAttResult::success);
    const auto first = response("phone");
    ASSERT_EQ(first.result, BleAttResult::success);
    EXPECT_TRUE(nearby::verifies(key, nonce(1), first.value));
    EXPECT_EQ(response("other").result, BleAttResult::readNotPermitted);  // per central

    // A second challenge replaces the first signature.
    clock.advance(5s);
    EXPECT_EQ(challenge("phone", nonce(2)), BleAttResult::success);
    const auto second = response("phone");
    ASSERT_EQ(second.result, BleAttResult::success);
    EXPECT_TRUE(nearby::verifies(key, nonce(2), second.value));
    EXPECT_FALSE(nearby::verifies(key, nonce(1), second.value));

    // Reading does not use it up; 10 s after signing it is gone.
    clock.advance(9999ms);
    EXPECT_EQ(response("phone").value, second.value);
    clock.advance(1ms);
    EXPECT_EQ(response("phone").result, BleAttResult::readNotPermitted);

    // Switching off forgets pending signatures.
    EXPECT_EQ(challenge("phone", nonce(3)), BleAttResult::success);
    privacy.setEnabled(false);
    privacy.setEnabled(true);
    EXPECT_EQ(response("phone").result, BleAttResult::readNotPermitted);
}

TEST_F(HostNearbyPrivacyTest, RefusesWritesThatBreakTheFormAndStoresNothing) {
    serve();
    struct Case {
        const char* name;
        std::vector<BleWriteRequest> batch;
    };
    const Case cases[] = {
        {"31 bytes", {{"phone", kChallenge, 0, nonce(1, 31)}}},
        {"33 bytes", {{"phone", kChallenge, 0, nonce(1, 33)}}},
        {"offset 1", {{"phone", kChallenge, 1, nonce(1)}}},
        {"a batch of two", {{"phone", kChallenge, 0, nonce(1)}, {"phone", kChallenge, 0, nonce(1)}}},
        {"another characteristic", {{"phone", kResponse, 0, nonce(1)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peripheral().write(c.batch), BleAttResult::invalidAttributeValueLength);
        EXPECT_EQ(response("phone").result, BleAttResult::readNotPermitted);
    }
    EXPECT_EQ(peripheral().write({}), std::nullopt);  // an empty batch gets no answer

    privacy.setEnabled(false);
    EXPECT_EQ(challenge("phone", nonce(1)), BleAttResult::invalidAttributeValueLength);
    privacy.setEnabled(true);
    EXPECT_EQ(response("phone").result, BleAttResult::readNotPermitted);
}

TEST_F(HostNearbyPrivacyTest, AnswersReadsByOffsetAndCharacteristic) {
    serve();
    EXPECT_EQ(peripheral().read("phone", kKey, 32), (platform::BleReadAnswer{BleAttResult::success, {}}));
    EXPECT_EQ(peripheral().read("phone", kKey, 33).result, BleAttResult::invalidOffset);
    const Bytes key = publicKey();
    EXPECT_EQ(peripheral().read("phone", kKey, 30).value, Bytes(key.begin() + 30, key.end()));
    EXPECT_EQ(peripheral().read("phone", kChallenge).result, BleAttResult::readNotPermitted);
    EXPECT_EQ(peripheral().read("phone", "AF294199-8A77-4D44-9B72-603D38391A11").result, BleAttResult::readNotPermitted);

    ASSERT_EQ(challenge("phone", nonce(1)), BleAttResult::success);
    EXPECT_EQ(peripheral().read("phone", kResponse, 64).result, BleAttResult::success);
    EXPECT_EQ(peripheral().read("phone", kResponse, 65).result, BleAttResult::invalidOffset);
}

TEST_F(HostNearbyPrivacyTest, HoldsAtMostSixteenFreshSignatures) {
    serve();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(challenge("central-" + std::to_string(i), nonce(1)), BleAttResult::success) << i;
        clock.advance(100ms);
    }
    EXPECT_EQ(challenge("central-16", nonce(1)), BleAttResult::insufficientResources);
    EXPECT_EQ(response("central-16").result, BleAttResult::readNotPermitted);
    EXPECT_EQ(challenge("central-3", nonce(2)), BleAttResult::success);  // a central with an entry replaces it

    // Once the first signature is 10 s old its place is free.
    clock.advance(10s - 1600ms);
    EXPECT_EQ(challenge("central-16", nonce(1)), BleAttResult::success);
    EXPECT_EQ(challenge("central-17", nonce(1)), BleAttResult::insufficientResources);
}

TEST(HostNearbyPrivacySystemTest, ThisSystemsPeripheralIsUnsupportedAndNeverAdvertises) {
    boost::asio::io_context io;
    int changes = 0;
    HostNearbyPrivacy privacy([&] { ++changes; }, io.get_executor(), platform::SystemBlePeripheral::factory());
    privacy.setEnabled(true);
    io.run();
    EXPECT_EQ(changes, 1);  // the radio's one state report
    EXPECT_EQ(privacy.feature(), std::nullopt);

    // A peripheral dropped before its report is not reached.
    boost::asio::io_context later;
    {
        HostNearbyPrivacy dropped([&] { ++changes; }, later.get_executor(), platform::SystemBlePeripheral::factory());
        dropped.setEnabled(true);
    }
    later.run();
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace lumorra::host
