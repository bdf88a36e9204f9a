#include "LumorraPlatform/bluetooth/BluezBleCentral.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/bluetooth/FakeBluez.h"
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"
#include "LumorraPlatform/testing/system/PrivateBus.h"
#include "tests/bluetooth/RecordingBleCentralDelegate.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;
using bletest::RecordingBleCentralDelegate;
using testing::FakeBluez;
using testing::FakeRing;

// The order matters: the first test compares this list element by element with what the central
// lists, and addRing registers the characteristics in the same order.
const std::vector<std::string> kRingCharacteristics = {FakeRing::kCtrl,    FakeRing::kEvt,   FakeRing::kAudio,
                                                       FakeRing::kInfo,    FakeRing::kPairing, FakeRing::kHealth};

// Members are destroyed in reverse order, so the central goes first, while the io_context, the
// fake and the bus it uses still exist. The fake in turn goes before its bus.
class BluezBleCentralTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PrivateBus::available())
            LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed (package dbus-daemon); the BlueZ tests need it");
        // The bus gets the temporary root to work in. An empty address fails SetUp fatally, and
        // gtest then does not run the test body.
        bus_ = std::make_unique<testing::PrivateBus>(home_.temporaryRoot());
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon printed no address";
    }

    void startBluez(FakeBluez::Options options = {}) {
        // Assigning over a running fake would build the new one before the old one is destroyed,
        // so callers that replace a fake reset bluez_ first.
        bluez_ = std::make_unique<FakeBluez>(bus_->address(), options);
        ASSERT_TRUE(bluez_->ok());
    }

    // A ring the fake knows with the ring's six characteristics.
    std::string addRing(std::uint16_t mtu = 185) {
        // The MTU is set before the device is added. The first test asks for 50 and derives the
        // longest write from it.
        bluez_->setMtu(mtu);
        // Returns the fake's name for the device, which exportDevice and dropConnection take. The
        // values given here are what a read answers: {0x02, 0x01} is later expected as the text
        // 0201.
        return bluez_->addDevice("C0:FF:EE:00:00:01", "Lumorra Ring", FakeRing::kService,
                                 {{FakeRing::kCtrl, {}},
                                  {FakeRing::kEvt, {}},
                                  {FakeRing::kAudio, {}},
                                  {FakeRing::kInfo, {0x02, 0x01}},
                                  {FakeRing::kPairing, {0x01, 0x01, 0x00, 0x01}},
                                  {FakeRing::kHealth, {}}});
    }

    // Without an argument the central joins the fixture's bus. RefusalTable passes an address of
    // its own to try a bus that is not there.
    void makeCentral(std::optional<std::string> address = std::nullopt) {
        central_ = std::make_unique<BluezBleCentral>(recorder_, io_.get_executor(), address.value_or(bus_->address()));
    }

    // Runs the reports until `done` holds; a generous limit only keeps a broken central from hanging.
    void runUntil(const std::function<bool()>& done, const char* what) {
        // The limit is checked between slices of 5 ms, so a condition that becomes true is noticed
        // soon after the handler that caused it.
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < giveUp) io_.run_for(5ms);
        // A fatal failure in a helper returns from the helper alone, so the test body goes on. The
        // recorded lines are printed to show how far the central got.
        ASSERT_TRUE(done()) << "never: " << what << "; reports:\n" << joined();
    }
    bool hasLine(const std::string& line) const { return delegate_.has(line); }
    // Looks at the whole history, so it returns at once for a line that was recorded earlier.
    // Tests that expect the same line again wait for a higher count instead.
    void waitFor(const std::string& line) { runUntil([&] { return hasLine(line); }, line.c_str()); }
    // A report nothing else brings about: the central's report of the state of a BlueZ that came back.
    // BlueZ's name changes hands after everything the one that left had sent, so whatever the central
    // made of that has been reported before it. Ends with a working stand-in.
    void restartBluez() {
        // An earlier poweredOn line may already be there, so the wait below is for one more than
        // the number counted now.
        const std::size_t before = delegate_.count("state poweredOn");
        // The old fake must be gone before the new one is built, as both take the same bus name.
        bluez_.reset();
        startBluez();
        runUntil([&] { return delegate_.count("state poweredOn") > before; }, "state poweredOn of a new BlueZ");
    }
    // Keeps the order of arrival, so a test can compare a whole sequence of states.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : delegate_.lines)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }
    std::string joined() const {
        std::string out;
        for (const auto& line : delegate_.lines) out += "  " + line + "\n";
        return out;
    }

    // Connected and discovered, with notifications of `evt` on.
    BlePeripheralHandle connectedRing() {
        // Each step waits for the report of the one before, because it needs its result: connect
        // needs the discovered handle, and characteristics can be asked for when the service is
        // known.
        central_->scan(FakeRing::kService);
        // The recorder is new for each test and starts with no handle, so a non-null one means
        // that this scan found the ring.
        runUntil([&] { return delegate_.last != nullptr; }, "discovered");
        auto ring = delegate_.last;
        central_->connect(ring);
        waitFor("connected");
        ring->discoverServices({FakeRing::kService});
        waitFor("services ok");
        // The fake ring has one service. With an empty list at() throws and the test fails here.
        const auto service = ring->services().at(0);
        ring->discoverCharacteristics(kRingCharacteristics, service);
        waitFor(std::string("characteristics ") + FakeRing::kService + " ok");
        return ring;
    }

    // Looks in the first service and returns a copy. A missing uuid is a non-fatal failure, and
    // the caller goes on with an empty characteristic.
    BleGattCharacteristic characteristic(const BlePeripheralHandle& ring, const std::string& uuid) {
        for (const auto& c : ring->characteristics(ring->services().at(0)))
            if (c.uuid == uuid) return c;
        ADD_FAILURE() << "no characteristic " << uuid;
        return {};
    }

    lumorra::testing::TemporaryHome home_;
    std::unique_ptr<testing::PrivateBus> bus_;
    std::unique_ptr<FakeBluez> bluez_;
    boost::asio::io_context io_;
    // Keeps the io_context from running out of work. Without it run_for would stop the context in
    // a quiet moment, and later calls would return at once, since runUntil does not call restart.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    // Shared with the central, which reports to it. The recorder outlives a central that is reset,
    // so RefusalTable can use one recorder for several centrals.
    std::shared_ptr<RecordingBleCentralDelegate> recorder_ = std::make_shared<RecordingBleCentralDelegate>();
    RecordingBleCentralDelegate& delegate_ = *recorder_;
    std::unique_ptr<BluezBleCentral> central_;
};

TEST_F(BluezBleCentralTest, ScansConnectsDiscoversReadsNotifiesAndWritesInOrder) {
    startBluez();
    // The small MTU makes the limit for writes without response easy to tell from any default.
    addRing(50);
    makeCentral();
    waitFor("state poweredOn");

    auto ring = connectedRing();
    const auto calls = bluez_->calls();
    const std::string filter = std::string("SetDiscoveryFilter {'UUIDs': <['") + FakeRing::kService +
                               "']>, 'Transport': <'le'>}";
    // Guards the indexing below. The filter has to be in place before discovery starts, hence the
    // fixed positions of the two calls.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1], filter);
    EXPECT_EQ(calls[2], "StartDiscovery");
    EXPECT_TRUE(hasLine("discovered Lumorra Ring"));
    EXPECT_EQ(ring->name(), "Lumorra Ring");
    // Looking the ring up by its identifier must give the very handle that was discovered, not a
    // second object for the same device.
    EXPECT_EQ(central_->retrieve(ring->identifier()), ring);
    EXPECT_EQ(ring->connection(), BlePeripheralConnection::connected);

    std::vector<std::string> listed;
    for (const auto& c : ring->characteristics(ring->services().at(0))) listed.push_back(c.uuid);
    EXPECT_EQ(listed, kRingCharacteristics);
    // An ATT write has a header of 3 bytes, so an MTU of 50 leaves 50 - 3 = 47 for the value.
    EXPECT_EQ(ring->maximumWriteLength(BleWriteType::withoutResponse), 47u);
    // A write with response is not bound by the MTU: the limit stays at 512, the longest attribute
    // value ATT allows, even with an MTU of 50.
    EXPECT_EQ(ring->maximumWriteLength(BleWriteType::withResponse), 512u);

    // Two reads are asked for without waiting between them. The test waits for the second value
    // and then expects the first to be there, so the answers must be reported in the order asked.
    ring->read(characteristic(ring, FakeRing::kInfo));
    ring->read(characteristic(ring, FakeRing::kPairing));
    waitFor(std::string("value ") + FakeRing::kPairing + " 01010001 ok");
    EXPECT_TRUE(hasLine(std::string("value ") + FakeRing::kInfo + " 0201 ok"));

    // The fake can signal the changed notifying state before or after it answers the call, and
    // both orders must end in one "on ok" line. Each round takes its own characteristic, as a wait
    // for the same line would pass on the first round's report.
    for (const bool before : {false, true}) {
        bluez_->setNotifyingBeforeAnswer(before);
        const char* uuid = before ? FakeRing::kAudio : FakeRing::kEvt;
        ring->setNotify(true, characteristic(ring, uuid));
        waitFor(std::string("notify ") + uuid + " on ok");
    }

    const auto ctrl = characteristic(ring, FakeRing::kCtrl);
    // Held writes stay unanswered until answerHeldWrite, which gives the notification below a
    // chance to overtake them.
    bluez_->holdWrites(true);
    const std::vector<std::uint8_t> first{0x20, 0x00}, second{0x05, 0x01};
    ring->writeWithResponse(first, ctrl);
    ring->writeWithResponse(second, ctrl);
    // Both writes have reached BlueZ, unanswered; a notification it sends after that is reported with no
    // write reported done before it.
    runUntil([&] {
        // Counts the calls that have reached the fake, since an unanswered write leaves no line in
        // the recorder to wait for.
        const auto calls = bluez_->calls();
        return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("WriteValue"); }) == 2;
    }, "both writes at BlueZ");
    bluez_->notify(FakeRing::kEvt, {0x84, 0x01});
    waitFor(std::string("value ") + FakeRing::kEvt + " 8401 ok");
    EXPECT_EQ(delegate_.count("written"), 0u) << joined();
    // One answer for each of the two held writes.
    bluez_->answerHeldWrite();
    bluez_->answerHeldWrite();
    runUntil([&] { return delegate_.count("written") == 2; }, "two writes answered");

    const std::string options = " {'type': <'request'>}";
    std::vector<std::string> writes;
    for (const auto& call : bluez_->calls())
        if (call.starts_with("WriteValue")) writes.push_back(call);
    // Compares payloads and order together: 0x20 0x00 must arrive first as 2000, then 0x05 0x01 as
    // 0501. The request type is how BlueZ is told to write with response.
    EXPECT_EQ(writes, (std::vector<std::string>{std::string("WriteValue ") + FakeRing::kCtrl + " 2000" + options,
                                                std::string("WriteValue ") + FakeRing::kCtrl + " 0501" + options}));
    // What BlueZ mirrors of a read is no notification: one value per read, one per notification. The
    // mirrors went out right after the reads' answers, long before the writes' answers now reported.
    EXPECT_EQ(delegate_.count("value"), 3u) << joined();
}

TEST_F(BluezBleCentralTest, BlueZErrorsMapByTheTable) {
    startBluez();
    addRing();
    makeCentral();
    waitFor("state poweredOn");
    auto ring = connectedRing();

    // Arms the next ReadValue with an error. The ATT code is taken from the hex number at the end
    // of the message, so 0x0e becomes att:14.
    bluez_->failNext("ReadValue", "org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e");
    ring->read(characteristic(ring, FakeRing::kInfo));
    // The dash stands where the value would be, because a failed read carries none.
    waitFor(std::string("value ") + FakeRing::kInfo + " - att:14");

    // Here the error name alone decides: NotPaired gives att:5.
    bluez_->failNext("WriteValue", "org.bluez.Error.NotPaired", "Not Paired");
    ring->writeWithResponse(std::vector<std::uint8_t>{0x06}, characteristic(ring, FakeRing::kCtrl));
    waitFor(std::string("written ") + FakeRing::kCtrl + " att:5");

    // NotPermitted covers reads and writes, and the wording of the message tells them apart.
    // "Write not permitted" gives att:3.
    bluez_->failNext("StartNotify", "org.bluez.Error.NotPermitted", "Write not permitted");
    ring->setNotify(true, characteristic(ring, FakeRing::kHealth));
    // A failed attempt to switch notifications on is reported as off, together with its error.
    waitFor(std::string("notify ") + FakeRing::kHealth + " off att:3");
}

TEST_F(BluezBleCentralTest, AFailedConnectIsReported) {
    startBluez();
    const std::string device = addRing();
    bluez_->exportDevice(device);
    makeCentral();
    waitFor("state poweredOn");
    central_->scan(FakeRing::kService);
    runUntil([&] { return delegate_.last != nullptr; }, "discovered");

    // The message holds no ATT code, so the code comes from the fallback for connects, which is
    // central:10.
    bluez_->failNext("Connect", "org.bluez.Error.Failed", "le-connection-abort-by-local");
    central_->connect(delegate_.last);
    waitFor("failedToConnect central:10");
    // After the failure the handle is back at disconnected and not left in between.
    EXPECT_EQ(delegate_.last->connection(), BlePeripheralConnection::disconnected);
}

TEST_F(BluezBleCentralTest, ALostConnectionIsReportedOnceAndEndsItsOperations) {
    startBluez();
    const std::string device = addRing();
    makeCentral();
    waitFor("state poweredOn");
    auto ring = connectedRing();

    bluez_->dropConnection(device);
    // The loss carries no error, hence "ok" in the line.
    waitFor("disconnected ok");
    EXPECT_EQ(ring->connection(), BlePeripheralConnection::disconnected);

    // The characteristic is built by hand with a handle that the ring never gave out. The write
    // must fail for the missing connection and still be reported under the uuid it was asked with.
    ring->writeWithResponse(std::vector<std::uint8_t>{0x06}, BleGattCharacteristic{FakeRing::kCtrl, "stale"});
    waitFor(std::string("written ") + FakeRing::kCtrl + " central:3");

    // BlueZ answers a new connect after all it said of the lost connection: one report of that came.
    central_->connect(ring);
    // "connected" was recorded once already, so the count is what shows the new connection. The
    // prefix does not match "disconnected" lines.
    runUntil([&] { return delegate_.count("connected") == 2; }, "connected again");
    EXPECT_EQ(delegate_.count("disconnected"), 1u) << joined();

    // A cancelled connection is reported by the same one report.
    central_->cancelConnection(ring);
    runUntil([&] { return delegate_.count("disconnected") == 2; }, "second disconnected");
    // The third connect serves as a marker in the stream of reports: a second report of the cancel
    // would have come before it.
    central_->connect(ring);
    runUntil([&] { return delegate_.count("connected") == 3; }, "connected a third time");
    EXPECT_EQ(delegate_.count("disconnected"), 2u) << joined();
}

// Without a usable adapter the state says so, once, and what is called anyway fails at once.
TEST_F(BluezBleCentralTest, RefusalTable) {
    // One row is one way for BlueZ to be unusable, with the exact state line it must lead to.
    struct Row {
        const char* name;
        FakeBluez::Options options;
        bool startFake;
        const char* state;
    } rows[] = {
        {"no adapter", {.withAdapter = false}, true, "state unsupported"},
        {"no org.bluez name", {.ownName = false}, true, "state unsupported"},
        {"access denied", {.denyAccess = true}, true, "state unauthorized"},
        {"adapter powered off", {.powered = false}, true, "state poweredOff"},
    };
    for (const auto& row : rows) {
        // Names the row in the output of a failure, which would otherwise show just the line of
        // the loop.
        SCOPED_TRACE(row.name);
        // The fake and the central of the row before are gone before the lines are cleared, so the
        // exact comparison below starts from an empty list.
        bluez_.reset();
        central_.reset();
        delegate_.lines.clear();
        if (row.startFake) startBluez(row.options);
        makeCentral();
        waitFor(row.state);
        // Asking for an unknown identifier is allowed in these states and gives null.
        EXPECT_EQ(central_->retrieve(core::Uuid::random()), nullptr);
        // The one report until BlueZ goes (unsupported, unless it already was) and a working one comes.
        restartBluez();
        // The whole history is compared, so a state reported twice fails the row. Powered off
        // gives poweredOff, unsupported, poweredOn. A missing adapter gives unsupported,
        // poweredOn, as the state does not change when that BlueZ goes.
        std::vector<std::string> expected{row.state};
        if (std::string(row.state) != "state unsupported") expected.emplace_back("state unsupported");
        expected.emplace_back("state poweredOn");
        EXPECT_EQ(delegate_.lines, expected);
    }

    SCOPED_TRACE("no bus");
    central_.reset();
    delegate_.lines.clear();
    // Nothing listens at this path. The constructor still succeeds, and the failure to connect
    // arrives as a state report like the others.
    makeCentral("unix:path=" + (home_.temporaryRoot() / "no-bus").string());
    waitFor("state unsupported");
}

TEST_F(BluezBleCentralTest, TheAdapterRemovedWhileConnectedEndsEverythingWithOneStateReport) {
    startBluez();
    addRing();
    makeCentral();
    waitFor("state poweredOn");
    auto ring = connectedRing();

    // BlueZ tells of the adapter's removal before its devices': they went with it all the same.
    bluez_->removeAdapter(true);
    waitFor("state unsupported");
    // The test's own handle stays valid after the adapter is gone, but it now reads disconnected.
    EXPECT_EQ(ring->connection(), BlePeripheralConnection::disconnected);
    // The central has forgotten the device, although the test still holds its handle.
    EXPECT_EQ(central_->retrieve(ring->identifier()), nullptr);
    // The late removal of the devices must add no line, which the comparison at the end shows.
    bluez_->removeDevices();

    central_->connect(ring);
    // Without an adapter the code is 13, for connects and writes alike. With an adapter but no
    // connection, a write fails with 3 instead.
    waitFor("failedToConnect central:13");
    ring->writeWithResponse(std::vector<std::uint8_t>{0x06}, BleGattCharacteristic{FakeRing::kCtrl, "gone"});
    waitFor(std::string("written ") + FakeRing::kCtrl + " central:13");

    // Of all BlueZ said of the removal only the state was reported.
    restartBluez();
    // restartBluez has added the last poweredOn, so anything that the removal caused would stand
    // before it.
    EXPECT_EQ(linesStartingWith("state"),
              (std::vector<std::string>{"state poweredOn", "state unsupported", "state poweredOn"}));
    EXPECT_EQ(delegate_.count("disconnected"), 0u) << joined();
}

TEST_F(BluezBleCentralTest, PowerOffAndBlueZLeavingAreStateReports) {
    startBluez();
    addRing();
    makeCentral();
    waitFor("state poweredOn");
    auto ring = connectedRing();

    bluez_->setPowered(false);
    waitFor("state poweredOff");
    // The state report takes the place of a disconnected line, so the handle has to change along
    // with it.
    EXPECT_EQ(ring->connection(), BlePeripheralConnection::disconnected);

    // Powered again after BlueZ had ended the connection: only the state told of its end.
    bluez_->setPowered(true);
    runUntil([&] { return delegate_.count("state poweredOn") == 2; }, "powered on again");
    EXPECT_EQ(delegate_.count("disconnected"), 0u) << joined();
    // The same handle is used again: losing power ends the connection but does not make the ring
    // unknown.
    central_->connect(ring);
    runUntil([&] { return delegate_.count("connected") == 2; }, "connected again");

    // This time BlueZ leaves while the ring is connected. The state line is what tells of it.
    bluez_.reset();
    waitFor("state unsupported");
}

}  // namespace
}  // namespace lumorra::platform
