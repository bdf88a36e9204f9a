#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/rtc/RtcDataChannel.h"
#include "rtc/GstHandles.h"

#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

namespace lumorra::webrtc::rtc {

// A webrtcbin data channel. Its signals are connected as soon as it exists, so nothing is lost between the
// framework raising the channel and the owner setting its observer.
class WebrtcbinDataChannel final : public RtcDataChannel {
public:
    WebrtcbinDataChannel(GstWebRTCDataChannel* channel, core::asio::any_io_executor executor,
                         std::weak_ptr<RtcDataChannelObserver> observer);
    ~WebrtcbinDataChannel() override;

    std::string label() const override;
    bool ordered() const override;
    int maxRetransmits() const override;
    RtcDataChannelInit options() const override;
    RtcDataChannelState readyState() const override;
    std::uint64_t bufferedAmount() const override;
    std::uint64_t bufferedAmountLowThreshold() const override;
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override;
    void setObserver(std::weak_ptr<RtcDataChannelObserver> observer) override;
    bool sendData(std::span<const std::uint8_t> data) override;
    bool sendText(const std::string& text) override;
    void close() override;

    // What the signal handlers share with the channel; it outlives the channel while a handler runs.
    struct Hub : std::enable_shared_from_this<Hub> {
        core::asio::any_io_executor executor;
        std::mutex mutex;
        std::weak_ptr<RtcDataChannelObserver> observer;  // guarded by mutex

        // Hands `call` to the executor, where it runs on the observer of that moment (if any).
        template <class Call>
        void deliver(Call call) {
            core::asio::post(executor, [hub = shared_from_this(), call = std::move(call)]() mutable {
                std::shared_ptr<RtcDataChannelObserver> target;
                {
                    std::scoped_lock lock(hub->mutex);
                    target = hub->observer.lock();
                }
                if (target) call(*target);
            });
        }
    };

private:
    gst::GObjectPtr<GstWebRTCDataChannel> channel_;
    std::shared_ptr<Hub> hub_;
    std::vector<gulong> handlers_;
};

}  // namespace lumorra::webrtc::rtc
