/*
 * Checks the scripted FakeRing that other tests rely on: how it cuts audio into fragments and how
 * it answers writes. The fixture attaches a ring to a ScriptedBleCentral, connects and discovers
 * in its constructor. Nothing is reported until run() polls the io_context, so a test queues its
 * calls first, then runs, then reads the recorded lines.
 */
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"

#include "LumorraCore/text/Hex.h"
#include "tests/bluetooth/RecordingBleCentralDelegate.h"

#include <gtest/gtest.h>

namespace lumorra::testing {
namespace {

using platform::BleGattCharacteristic;

class FakeRingTest : public ::testing::Test {
protected:
    FakeRingTest() {
        central_.setState(platform::BleManagerState::poweredOn);
        // The state is poweredOn and the ring attached before connect is called, so the ring is in
        // place for what follows.
        ring_ = FakeRing::attach(central_.addPeripheral(core::Uuid::random(), "Lumorra Ring"));
        central_.connect(ring_->peripheral());
        ring_->peripheral()->discoverServices({FakeRing::kService});
        run();
        service_ = ring_->peripheral()->services().at(0);
        // Just two of the ring's characteristics are discovered, so find() can return these two.
        ring_->peripheral()->discoverCharacteristics({FakeRing::kCtrl, FakeRing::kAudio}, service_);
        run();
    }

    void run() {
        // There is no work guard, so poll() stops the context when it runs out of handlers.
        // Without restart() a second poll() would do nothing.
        io_.restart();
        io_.poll();
    }

    // An unknown uuid gives an empty characteristic without failing the test.
    BleGattCharacteristic find(const std::string& uuid) {
        for (const auto& c : ring_->peripheral()->characteristics(service_))
            if (c.uuid == uuid) return c;
        return {};
    }

    // Keeps the value lines in order of arrival, from the start of the test on.
    std::vector<std::string> values() const {
        std::vector<std::string> out;
        for (const auto& line : delegate_.lines)
            if (line.starts_with("value ")) out.push_back(line);
        return out;
    }

    boost::asio::io_context io_;
    std::shared_ptr<platform::bletest::RecordingBleCentralDelegate> recorder_ =
        std::make_shared<platform::bletest::RecordingBleCentralDelegate>();
    platform::bletest::RecordingBleCentralDelegate& delegate_ = *recorder_;
    ScriptedBleCentral central_{recorder_, io_.get_executor()};
    std::shared_ptr<FakeRing> ring_;
    platform::BleGattService service_;
};

TEST_F(FakeRingTest, SendsAChunkInFragmentsInTheOrderAsked) {
    std::array<std::uint8_t, 16> id{};
    id.fill(0xA2);
    std::vector<std::uint8_t> data(256);
    // The factor 7 is odd, so the 256 bytes are all different modulo 256 and a fragment put in the
    // wrong place shows in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);

    // Notifications are still off, so these fragments must be lost and not kept for later.
    ring_->sendAudioFragments(id, 3, 768, data, 0xDEADBEEF, 100);
    run();
    EXPECT_TRUE(values().empty()) << "notifications before they are switched on";

    ring_->peripheral()->setNotify(true, find(FakeRing::kAudio));
    // The list gives the fragments to send, by index. 256 bytes in pieces of 100 make 100, 100 and
    // 56, so the order 2, 0, 0, 1 has the sizes 56, 100, 100, 100, with fragment 0 sent twice.
    ring_->sendAudioFragments(id, 3, 768, data, 0xDEADBEEF, 100, {2, 0, 0, 1});
    run();
    const auto sent = values();
    ASSERT_EQ(sent.size(), 4u);

    std::vector<std::uint8_t> joined(256);
    const std::size_t sizes[] = {56, 100, 100, 100};
    for (std::size_t n = 0; n < sent.size(); ++n) {
        // Cuts the hex out of "value <uuid> <hex> ok": "value " has 6 characters, so the first
        // space from there follows the uuid, and the last space stands before "ok".
        const std::string hex = sent[n].substr(sent[n].find(' ', 6) + 1, sent[n].rfind(' ') - sent[n].find(' ', 6) - 1);
        const auto value = *core::hexDecode(hex);
        // Each fragment has 34 bytes in front of its data. The numbers in them are little-endian.
        ASSERT_EQ(value.size(), 34 + sizes[n]);
        EXPECT_TRUE(std::equal(id.begin(), id.end(), value.begin()));
        EXPECT_EQ(value[16] | value[17] << 8, 3);
        EXPECT_EQ(value[20] | value[21] << 8, 768);
        // The top bit marks a fragment and the rest is its length, so 100 bytes give 0x8064 and 56
        // give 0x8038.
        EXPECT_EQ(value[24] | value[25] << 8, 0x8000 | static_cast<int>(sizes[n]));
        // The highest byte is widened to unsigned before the shift, because 0xDE shifted by 24
        // does not fit an int.
        EXPECT_EQ(value[26] | value[27] << 8 | value[28] << 16 | static_cast<std::uint32_t>(value[29]) << 24, 0xDEADBEEF);
        const int position = value[30] | value[31] << 8;
        EXPECT_EQ(value[32] | value[33] << 8, 256);
        // Places each fragment by its own position, so order and repetition do not matter.
        // Fragment 2 goes to 200 and ends at 200 + 56 = 256.
        std::copy(value.begin() + 34, value.end(), joined.begin() + position);
    }
    EXPECT_EQ(joined, data);

    ring_->sendAudio(id, 4, 1024, {1, 2, 3}, 7);
    run();
    EXPECT_EQ(values().back(), std::string("value ") + FakeRing::kAudio + " " +
                                   core::hexEncode(FakeRing::audioPacket(id, 4, 1024, {1, 2, 3}, 7)) + " ok");
    // An unfragmented packet lacks the two 16-bit fields for position and total, so its header has
    // 30 bytes: 30 + 3 = 33.
    EXPECT_EQ(FakeRing::audioPacket(id, 4, 1024, {1, 2, 3}, 7).size(), 33u);
}

TEST_F(FakeRingTest, AnswersWritesAsToldAndRecordsThemAll) {
    const auto ctrl = find(FakeRing::kCtrl);
    // Answers are used up in order, one per write. The third write finds none queued and succeeds.
    ring_->queueWriteAnswer(FakeRing::WriteAnswer::fail(3));
    ring_->queueWriteAnswer(FakeRing::WriteAnswer::silent());
    const std::vector<std::uint8_t> one{0x01}, two{0x02}, three{0x03};
    ring_->peripheral()->writeWithResponse(one, ctrl);
    ring_->peripheral()->writeWithResponse(two, ctrl);
    ring_->peripheral()->writeWithResponse(three, ctrl);
    run();
    const std::string written = std::string("written ") + FakeRing::kCtrl;
    EXPECT_EQ(delegate_.lines.back(), written + " ok");
    EXPECT_TRUE(delegate_.has(written + " att:3"));
    // Three writes give two reports. The silent one stays pending but is still recorded as
    // written.
    EXPECT_EQ(delegate_.count("written"), 2u);
    EXPECT_EQ(ring_->peripheral()->pendingWrites(), 1u);
    EXPECT_EQ(ring_->written(), (std::vector<std::vector<std::uint8_t>>{one, two, three}));

    central_.dropConnection(ring_->peripheral());
    ring_->peripheral()->writeWithResponse(one, ctrl);
    run();
    EXPECT_EQ(delegate_.lines.back(), written + " central:3");
    // A write without a connection fails before it reaches the ring, so the record stays at three.
    EXPECT_EQ(ring_->written().size(), 3u);
}

}  // namespace
}  // namespace lumorra::testing
