#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngine.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineOptions.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

class NativeDataChannelDelegate;

// The process services a NativeDataChannelEngine reaches; each default is the real one.
struct NativeDataChannelEngineEnvironment {
    // Makes the peer-connection factory from the engine's options; unset or null: webrtcbin.
    std::function<std::shared_ptr<rtc::RtcPeerConnectionFactory>(const rtc::RtcPeerConnectionFactoryOptions&)>
        makeFactory;
    // The times the journal lines carry; null: the default clock.
    core::Clock* clock = nullptr;
};

// The data-channel engine on the WebRTC framework seam (webrtcbin): a media-less peer connection carrying
// labelled, ordered, reliable byte channels, with its ICE diagnostic journal. An actor; construction never
// fails and creates nothing on disk. Make it with std::make_shared.
class NativeDataChannelEngine final : public core::Actor,
                                      public DataChannelEngine,
                                      public std::enable_shared_from_this<NativeDataChannelEngine> {
public:
    using Environment = NativeDataChannelEngineEnvironment;

    static constexpr std::size_t kPendingCandidateLimit = 256;
    static constexpr std::size_t kRelayEventBound = 2'432;
    static constexpr std::uint64_t kRelayByteBound = 20'971'520;
    static constexpr std::int64_t kJournalMaximumBytes = 2'097'152;
    static constexpr const char* kJournalFileName = "ice-diagnostics.jsonl";

    NativeDataChannelEngine(core::asio::any_io_executor pool, DataChannelEngineOptions options,
                            Environment environment = {});
    ~NativeDataChannelEngine() override;

    const DataChannelEngineOptions& options() const noexcept { return options_; }
    // The lowercase UUID that names this engine (peer and generation) in every journal line.
    const std::string& diagnosticPeer() const noexcept { return diagnosticPeer_; }
    const WebRTCIceDiagnosticJournal& journal() const noexcept { return journal_; }
    // The journal's folder: the options' folder when absolute, else that name under Application Support.
    static std::filesystem::path diagnosticsFolder(const std::string& diagnosticsDirectory);

    core::asio::awaitable<void> setEventHandler(EventHandler handler) override;
    core::asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> iceServers) override;
    core::asio::awaitable<void> createChannel(std::string label) override;
    core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override;
    core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) override;
    // A candidate whose media-line index does not fit 32 bits is dropped without error.
    core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) override;
    core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> iceServers) override;
    core::asio::awaitable<void> restartIce() override;
    core::asio::awaitable<void> send(std::vector<std::uint8_t> data, std::string label) override;
    core::asio::awaitable<std::uint64_t> bufferedAmount(std::string label) override;
    // None before configure, after close and until DTLS has one.
    core::asio::awaitable<std::optional<std::vector<std::uint8_t>>> remoteCertificate() override;
    core::asio::awaitable<void> closeChannel(std::string label) override;
    core::asio::awaitable<void> close() override;

private:
    void checkUsable() const;
    void journalRecord(const WebRTCIceDiagnosticRecord& record) const;
    core::asio::awaitable<void> applyCandidate(protocol::RemoteICECandidate candidate);
    void closeNow();

    const DataChannelEngineOptions options_;
    core::Clock& clock_;
    const std::string diagnosticPeer_;
    const WebRTCIceDiagnosticJournal journal_;
    std::shared_ptr<rtc::RtcPeerConnectionFactory> factory_;
    std::shared_ptr<DataChannelEventRelay> relay_;

    std::shared_ptr<rtc::RtcPeerConnection> peerConnection_;
    std::shared_ptr<NativeDataChannelDelegate> delegate_;
    std::optional<WebRTCIceConfiguration> configuration_;  // what the connection runs with
    bool hasRemoteDescription_ = false;
    std::vector<protocol::RemoteICECandidate> pendingRemoteCandidates_;
    bool closed_ = false;
};

}  // namespace lumorra::webrtc
