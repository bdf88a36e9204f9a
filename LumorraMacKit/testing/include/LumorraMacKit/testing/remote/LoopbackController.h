#pragma once

#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteWebRTC/testing/rtc/LoopbackUdpCable.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "LumorraRemoteWebRTC/video/LatestVideoFrameStore.h"
#include "LumorraRemoteWebRTC/video/VideoColorSpace.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::mackit::loopback {

// A decoded picture as 8-bit RGB rows, top first.
struct RgbImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// A decoded picture as 8-bit RGB: BGRA as it is, bi-planar 4:2:0 by its range (the pixel format) and the
// matrix its attachment names (BT.601 when it names none), every row read at the plane's own stride.
// None when the buffer cannot be locked or has no planes to read.
std::optional<RgbImage> rgbImageOf(platform::PixelBuffer& buffer);

// The controller: a controller-role peer over a loopback engine, its signalling socket on the relay,
// decoding what the host sends into a frame store. With a cable, the host and the controller reach each
// other only through it (the candidates either way name its stand-ins), so that the controller can vanish.
class LoopbackController {
public:
    explicit LoopbackController(const std::filesystem::path& home,
                                std::shared_ptr<webrtc::testing::LoopbackUdpCable> cable = nullptr);
    ~LoopbackController();
    LoopbackController(const LoopbackController&) = delete;
    LoopbackController& operator=(const LoopbackController&) = delete;

    // Joins the session the host opened on the relay, then answers its offer.
    void join(const std::string& relayURL, const std::string& sessionId, const std::string& generation);

    // Sends one file into the host's receive folder; completes when the task has ended.
    void upload(const std::filesystem::path& file);
    bool fileChannelOpen() const { return fileChannelOpen_.load(); }
    // The first task's state: "done", "failed <code>", ...; empty without a task.
    std::string fileTaskState();

    std::size_t frames() const { return frames_.load(); }
    std::size_t distinctFrames() const;
    // The latest decoded picture; none before the first.
    std::optional<RgbImage> lastFrame() const;
    std::vector<std::string> closeReasons() const;
    bool connected() const { return connected_.load(); }
    // The epoch of the host's latest control-ready, once one came.
    std::optional<std::uint64_t> controlReadyEpoch() const;
    std::string generation() const { return generation_.rawValue; }
    // The host's answer to the resolve request `requestId`, once it came.
    std::optional<protocol::RemoteAgentContext> agentReply(const std::string& requestId) const;
    // Sends one input on its channel: motion on the disposable one, the rest in order.
    void sendInput(protocol::RemoteInputEvent event);

    // Tells the host, over signalling, that the controller leaves.
    void leave(const std::string& reason);
    // Goes as a killed controller goes: its path is cut and it signals nothing more; the relay, which does
    // not watch its sockets, tells the host nothing either. Needs the cable.
    void vanish();

    // The host said hello and its clipboard is on.
    bool clipboardAvailable();
    // Offers `text` as the controller's clipboard; whether every frame went out.
    bool sendClipboardText(const std::string& text);
    std::vector<std::string> clipboardTexts() const;

private:
    core::asio::awaitable<void> sendSignal(std::string text);
    core::asio::awaitable<bool> keepClipboard(protocol::RemoteClipboardContent content);
    void readClipboardFrames();
    void sampleFrame();
    void onEvent(protocol::RemoteTransportEvent event);
    core::asio::awaitable<void> readSignals();

    // A candidate or description as the other side may see it; none for one the cable cannot carry.
    std::optional<protocol::RemoteSignalMessage> throughCable(protocol::RemoteSignalMessage message) const;

    std::shared_ptr<webrtc::testing::LoopbackUdpCable> cable_;
    std::atomic<bool> vanished_{false};
    boost::asio::thread_pool pool_{4};
    webrtc::RemoteMediaActivity mediaActivity_;
    webrtc::WebRTCDiag trace_;
    core::WebSocketClient sockets_{core::WebSocketClient::Options{}};
    std::shared_ptr<webrtc::LatestVideoFrameStore> frameStore_;
    std::optional<webrtc::LatestVideoFrameStore::ObserverToken> observer_;
    std::shared_ptr<webrtc::NativeWebRTCEngine> engine_;
    std::shared_ptr<protocol::RemoteFileTaskEngine> files_;
    std::shared_ptr<webrtc::WebRTCPeer> peer_;
    std::unique_ptr<core::WebSocketConnection> socket_;
    std::atomic<bool> fileChannelOpen_{false};
    std::future<void> readerEnded_;  // ready once the signal reader has ended
    protocol::RemoteConnectionGeneration generation_{""};
    std::atomic<std::size_t> frames_{0};
    std::atomic<bool> connected_{false};
    mutable std::mutex mutex_;
    std::set<std::uint32_t> samples_;
    std::vector<std::string> closeReasons_;
    std::optional<std::uint64_t> controlReadyEpoch_;
    std::vector<protocol::RemoteAgentContext> agentContexts_;
    std::shared_ptr<protocol::RemoteClipboardSession> clipboard_;
    std::condition_variable clipboardArrived_;
    std::deque<std::vector<std::uint8_t>> clipboardFrames_;
    bool clipboardStopping_ = false;
    std::vector<std::string> clipboardTexts_;
    std::thread clipboardReader_;
};

}  // namespace lumorra::mackit::loopback
