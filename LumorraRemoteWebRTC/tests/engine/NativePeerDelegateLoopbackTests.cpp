/*
 * Connects two real peers in one process and puts the delegate on the offering one, to see path
 * announcement and send limits against a real transport. The fixture wires relay, delegate and
 * peer pair together; the test opens channels, negotiates, waits for the connected event and then
 * floods two channels. Events arrive on the runtime's pool and are read by the test thread through
 * a locked record.
 */
#include "engine/NativePeerDelegate.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using rtc::testing::RtcChannelRecorder;
using rtc::testing::RtcLoopbackPair;

// The delegate of a host on the offering side of two real peers, its events kept for the test thread.
struct DelegatedPair {
    DelegatedPair() {
        // The handler may still run on the pool while the fixture goes; what it writes lives on with it.
        relay->setHandler([seen = seen](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
            std::scoped_lock lock(seen->mutex);
            if (const auto* connected = std::get_if<WebRTCPeerEngineEvent::Connected>(&event.value))
                seen->connected.push_back(connected->path ? connected->path->rawValue : "-");
            co_return;
        });
        NativePeerDelegate::Configuration configuration;
        configuration.relay = relay;
        configuration.generation = protocol::RemoteConnectionGeneration("loopback");
        configuration.sendsMedia = true;
        configuration.pool = runtime.workers();
        configuration.trace = [](std::string_view) {};
        delegate = NativePeerDelegate::create(std::move(configuration));
        // From here on the offering peer's callbacks reach the delegate, so this has to come
        // before the pair starts.
        pair.setObserverTap(pair.offererPeer(), delegate);
    }
    // Closes the delegate while the runtime, relay and peers it works with still exist.
    ~DelegatedPair() { delegate->closeAll(); }

    std::shared_ptr<rtc::RtcDataChannel> open(const std::string& label, rtc::RtcDataChannelInit init) {
        auto channel = pair.offerer().createDataChannel(label, init, {});
        // Peer callbacks do not tell the delegate about channels this side creates, so it has to
        // be handed each one; a failed creation is returned as null.
        if (channel) delegate->registerChannel(channel);
        return channel;
    }
    std::vector<std::string> connectedPaths() {
        std::scoped_lock lock(seen->mutex);
        return seen->connected;
    }

    struct Seen {
        std::mutex mutex;
        std::vector<std::string> connected;
    };

    // Declared first and so destroyed last, after the relay and delegate that run on its workers.
    core::Runtime runtime{1, 1};
    std::shared_ptr<NativeEventRelay> relay = std::make_shared<NativeEventRelay>(runtime.workers());
    RtcLoopbackPair pair;
    std::shared_ptr<NativePeerDelegate> delegate;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST(NativePeerDelegateLoopback, AnnouncesOneLanConnectionAndHoldsBackBulkWithoutLosingIt) {
    DelegatedPair fixture;
    ASSERT_TRUE(fixture.pair.start());
    ASSERT_TRUE(fixture.open("control", {true, -1}));
    // Unordered with no retransmits, unlike the other two, which are ordered and have no
    // retransmit limit.
    ASSERT_TRUE(fixture.open("motion", {false, 0}));
    ASSERT_TRUE(fixture.open("file", {true, -1}));
    // Counts without storing: the loop below may send up to 20,000 * 16 KiB, about 312 MiB.
    auto fileRecorder = std::make_shared<RtcChannelRecorder>(/*keepMessages=*/false);
    ASSERT_EQ(fixture.pair.negotiate(), std::nullopt);
    // The recorder must be attached before the flood, or early messages would be missing from its
    // count.
    ASSERT_TRUE(fixture.pair.waitForRemoteChannel(fixture.pair.answererPeer(), "file", fileRecorder));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return !fixture.connectedPaths().empty(); }));

    // Faster than the association drains: the file channel is held back at its limit...
    const std::vector<std::uint8_t> chunk(16 * 1024, 0x42);
    std::uint64_t sent = 0;
    NativeDataChannelSendResult result = NativeDataChannelSendResult::sent;
    // The bound ends the loop even if the channel never pushes back; the check after it then
    // fails.
    for (int i = 0; i < 20'000 && result == NativeDataChannelSendResult::sent; ++i) {
        result = fixture.delegate->send(chunk, "file");
        // The refused chunk is not counted, so sent is exactly what the other side has to receive.
        if (result == NativeDataChannelSendResult::sent) ++sent;
    }
    EXPECT_EQ(result, NativeDataChannelSendResult::backpressure);
    // ...and everything it took arrives.
    ASSERT_TRUE(fileRecorder->waitForMessages(sent));
    EXPECT_EQ(fileRecorder->byteCount(), sent * chunk.size());

    // Motion drops what it cannot queue instead.
    result = NativeDataChannelSendResult::sent;
    for (int i = 0; i < 20'000 && result == NativeDataChannelSendResult::sent; ++i)
        result = fixture.delegate->send(chunk, "motion");
    EXPECT_EQ(result, NativeDataChannelSendResult::dropped);

    // Compared as a whole list after all the traffic, so a second announcement would fail here
    // too.
    EXPECT_EQ(fixture.connectedPaths(), (std::vector<std::string>{"lan"}));
}

}  // namespace
}  // namespace lumorra::webrtc
