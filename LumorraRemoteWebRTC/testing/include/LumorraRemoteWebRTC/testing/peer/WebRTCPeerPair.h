#pragma once

#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "LumorraRemoteWebRTC/video/LatestVideoFrameStore.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace lumorra::webrtc::testing {

// webrtcbin connections of `options` on 127.0.0.1 only, over UDP: what every in-process pair of engines uses.
std::shared_ptr<rtc::RtcPeerConnectionFactory> loopbackPeerConnectionFactory(rtc::RtcPeerConnectionFactoryOptions options);

// Two real peers in one process on loopback: a host WebRTCPeer over one NativeWebRTCEngine and a
// controller WebRTCPeer over another, each engine on webrtcbin limited to 127.0.0.1 over UDP, with the
// pair's own signalling relay carrying each side's descriptions and candidates into the other's receive.
// The host engine sends screen video (fed by a ScreenFeeder while connected) and system audio; the
// controller's engine stores what it decodes in `controllerFrameStore()`. Everything runs on the pair's
// own thread pool; the destructor closes both peers, stops and joins everything.
class WebRTCPeerPair {
public:
    static constexpr std::chrono::milliseconds kDefaultBound{60'000};

    struct Options {
        bool sendsMedia = true;
        bool opensFileChannel = true;
        // Called for each engine before it is made (host true first): settings and environment as the
        // pair would use them.
        std::function<void(bool host, NativeWebRTCEngine::Settings&, NativeWebRTCEngine::Environment&)> tune = {};
        // Asked for each signalling message on its way; true drops it. On a pool thread.
        std::function<bool(bool toHost, const protocol::RemoteSignalMessage&)> dropSignal = {};
        // Shown each peer event before it is recorded (the host's with true); true takes it, so it is
        // neither recorded nor carried. On the thread that raised it.
        std::function<bool(bool fromHost, const protocol::RemoteTransportEvent&)> takeEvent = {};
        // The engine each peer runs over, given its native engine (host true first); unset: that engine.
        std::function<std::shared_ptr<WebRTCPeerEngine>(bool host, std::shared_ptr<NativeWebRTCEngine>)> peerEngine = {};
        // Journals ("host/ice.jsonl", "controller/ice.jsonl"), path traces beside them and the peers'
        // trace; a fresh folder under the system's temporary directory (removed at the end) when empty.
        std::filesystem::path home = {};
        // A UUID, as the sessions make them: path traces are kept only for those.
        std::string generation = "4a7d1c2e-5b3f-4e6a-9c8d-1f2e3a4b5c6d";
    };

    WebRTCPeerPair();
    explicit WebRTCPeerPair(Options options);
    ~WebRTCPeerPair();
    WebRTCPeerPair(const WebRTCPeerPair&) = delete;
    WebRTCPeerPair& operator=(const WebRTCPeerPair&) = delete;

    // Connects the controller, then the host; true once both report `connected` within `bound`,
    // otherwise false with `lastError()` saying why.
    bool connect(std::chrono::milliseconds bound = kDefaultBound);
    std::string lastError() const;

    const std::shared_ptr<WebRTCPeer>& host() const noexcept { return host_; }
    const std::shared_ptr<WebRTCPeer>& controller() const noexcept { return controller_; }
    const std::shared_ptr<NativeWebRTCEngine>& hostEngine() const noexcept { return hostEngine_; }
    const std::shared_ptr<NativeWebRTCEngine>& controllerEngine() const noexcept { return controllerEngine_; }
    const std::shared_ptr<LatestVideoFrameStore>& controllerFrameStore() const noexcept { return frameStore_; }
    const std::filesystem::path& home() const noexcept { return home_; }
    const protocol::RemoteConnectionGeneration& generation() const noexcept { return generation_; }
    // The host's screen feeder, while connected with media.
    ScreenFeeder* screen() noexcept { return feeder_ ? &*feeder_ : nullptr; }

    // Copies, in arrival order, of each side's transport events, its engine's log lines and the errors
    // the other side's receive threw for carried messages (their codes).
    std::vector<protocol::RemoteTransportEvent> hostEvents() const;
    std::vector<protocol::RemoteTransportEvent> controllerEvents() const;
    std::vector<std::string> hostLog() const;
    std::vector<std::string> controllerLog() const;
    std::vector<std::string> signalErrors() const;
    // Counts each side's events of one kind.
    std::size_t hostEventCount(const protocol::RemoteTransportEvent::Kind& kind) const;
    std::size_t controllerEventCount(const protocol::RemoteTransportEvent::Kind& kind) const;

    // Checks `condition` every few milliseconds until it holds or `bound` has passed.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kDefaultBound) const;

    // Runs one operation on the pool and waits for it; throws its error, or std::runtime_error when it
    // has no outcome within `bound` (it may still run then).
    template <class T>
    T run(core::asio::awaitable<T> operation, std::chrono::milliseconds bound = kDefaultBound) {
        auto future = core::asio::co_spawn(*pool_, std::move(operation), core::asio::use_future);
        if (future.wait_for(bound) != std::future_status::ready) throw std::runtime_error("no outcome in time");
        return future.get();
    }

    // Stops the screen feeder and closes both peers (each within `bound`). Idempotent.
    void close(std::chrono::milliseconds bound = kDefaultBound);

    struct Shared;

private:
    protocol::RemoteTransportConfiguration configuration(bool host) const;

    Options options_;
    bool ownsHome_ = false;
    std::filesystem::path home_;
    protocol::RemoteConnectionGeneration generation_;
    std::string lastError_;
    std::shared_ptr<Shared> shared_;
    // Made first; the destructor stops it and destroys what it never ran before the members below go.
    std::optional<boost::asio::thread_pool> pool_{std::in_place, 4};
    RemoteMediaActivity mediaActivity_;
    std::optional<WebRTCDiag> trace_;
    std::shared_ptr<LatestVideoFrameStore> frameStore_;
    std::shared_ptr<NativeWebRTCEngine> hostEngine_;
    std::shared_ptr<NativeWebRTCEngine> controllerEngine_;
    std::shared_ptr<WebRTCPeer> host_;
    std::shared_ptr<WebRTCPeer> controller_;
    std::optional<ScreenFeeder> feeder_;
    bool closed_ = false;
};

}  // namespace lumorra::webrtc::testing
