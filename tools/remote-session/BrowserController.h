#pragma once

#include "SessionController.h"

#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraRemoteWebRTC/testing/rtc/HeadlessChromium.h"

#include <boost/asio/thread_pool.hpp>

#include <future>
#include <memory>
#include <mutex>

namespace lumorra::tools {

// Headless Chromium as the controller: the browser's page holds the peer connection (ICE, DTLS, the host's
// channels, the video it decodes); the tool carries the relay's signalling to and from the page and hands it
// the encoded input to send, so the host meets a browser on every wire it speaks.
class BrowserController final : public SessionController {
public:
    // Starts the browser and loads the answering page, the browser's sockets in a private folder below
    // the short folder `sockets`; `failure()` says what went wrong, if anything did.
    BrowserController(const std::filesystem::path& chromium, const std::filesystem::path& sockets);
    ~BrowserController() override;
    BrowserController(const BrowserController&) = delete;
    BrowserController& operator=(const BrowserController&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }
    const std::string& version() const { return browser_->version(); }

    void join(const std::string& relayURL, const std::string& sessionId, const std::string& generation) override;
    bool connected() override;
    std::size_t frames() override;
    std::optional<std::uint64_t> controlReadyEpoch() override;
    std::string generation() const override { return generation_; }
    void sendInput(protocol::RemoteInputEvent event) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> writeLastFrame(const std::filesystem::path& png) override;
    void leave(const std::string& reason) override;

private:
    void onPageMessage(const nlohmann::json& message);
    core::asio::awaitable<void> readSignals();
    core::asio::awaitable<void> answer(std::string offer);
    std::optional<nlohmann::json> page(const std::string& expression);

    boost::asio::thread_pool pool_{2};
    core::WebSocketClient sockets_{core::WebSocketClient::Options{}};
    std::unique_ptr<core::WebSocketConnection> socket_;
    std::future<void> readerEnded_;  // ready once the signal reader has ended
    std::string generation_;
    std::mutex mutex_;
    std::optional<std::uint64_t> controlReadyEpoch_;
    std::optional<std::string> failure_;
    std::optional<webrtc::testing::HeadlessChromium> browser_;
};

}  // namespace lumorra::tools
