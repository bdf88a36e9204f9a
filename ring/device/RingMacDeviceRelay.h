#pragma once

#include "ring/device/RingMacDevice.h"

#include <memory>

namespace lumorra::ring {

// The link's delegate: it turns each report into work on the coordinator's strand, holding the
// coordinator weakly, and drops the two health reports.
class RingMacDevice::Relay final : public RingLink::Delegate {
public:
    explicit Relay(const std::shared_ptr<RingMacDevice>& owner) : owner_(owner) {}

    void ringLinkState(RingLink& link, platform::BleManagerState state) override;
    void ringLinkFound(RingLink& link, const core::Uuid& peripheral, const std::optional<std::string>& name) override;
    void ringLinkPairingFailed(RingLink& link, const core::Uuid& peripheral) override;
    void ringLinkReady(RingLink& link, const core::Uuid& peripheral, const core::Uuid& session,
                       const RingProtocol::Info& info, const std::vector<std::uint8_t>& pairing) override;
    void ringLinkEvent(RingLink& link, const RingProtocol::Event& event, const core::Uuid& session) override;
    void ringLinkAudio(RingLink& link, const RingProtocol::AudioChunk& chunk, const core::Uuid& session) override;
    void ringLinkHealthEvent(RingLink&, const RingProtocol::Event&) override {}
    void ringLinkHealthAudio(RingLink&, const RingProtocol::AudioChunk&) override {}
    void ringLinkDisconnected(RingLink& link, const core::Uuid& session, bool reconnecting) override;

private:
    // Queues `work` on the owner's strand; nothing when the owner is gone.
    void forward(std::function<void(RingMacDevice&)> work);

    std::weak_ptr<RingMacDevice> owner_;
};

}  // namespace lumorra::ring
