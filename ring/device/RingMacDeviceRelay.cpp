/*
 * Each callback of the ring link packs its arguments into a closure that names one RingMacDevice
 * method, and forward hands that closure to the coordinator's later. The callbacks themselves read
 * and change no coordinator state; that happens when the closure runs. The RingLink argument is
 * ignored throughout, so sessions and peripherals are told apart by their UUIDs alone.
 */
#include "device/RingMacDeviceRelay.h"

#include <utility>

namespace lumorra::ring {

void RingMacDevice::Relay::forward(std::function<void(RingMacDevice&)> work) {
    // The strong reference lasts only for this statement, so the relay does not prolong the
    // coordinator's life.
    if (const auto owner = owner_.lock()) owner->later(std::move(work));
}

void RingMacDevice::Relay::ringLinkState(RingLink&, platform::BleManagerState state) {
    forward([state](RingMacDevice& device) { device.stateChanged(state); });
}

void RingMacDevice::Relay::ringLinkFound(RingLink&, const core::Uuid& peripheral, const std::optional<std::string>& name) {
    forward([peripheral, name](RingMacDevice& device) { device.ringFound(peripheral, name); });
}

void RingMacDevice::Relay::ringLinkPairingFailed(RingLink&, const core::Uuid& peripheral) {
    forward([peripheral](RingMacDevice& device) { device.pairingFailed(peripheral); });
}

// The closure captures copies, because it can run after the referenced arguments are gone.
void RingMacDevice::Relay::ringLinkReady(RingLink&, const core::Uuid& peripheral, const core::Uuid& session,
                                         const RingProtocol::Info& info, const std::vector<std::uint8_t>& pairing) {
    forward([peripheral, session, info, pairing](RingMacDevice& device) { device.ready(peripheral, session, info, pairing); });
}

void RingMacDevice::Relay::ringLinkEvent(RingLink&, const RingProtocol::Event& event, const core::Uuid& session) {
    forward([event, session](RingMacDevice& device) { device.received(event, session); });
}

void RingMacDevice::Relay::ringLinkAudio(RingLink&, const RingProtocol::AudioChunk& chunk, const core::Uuid& session) {
    forward([chunk, session](RingMacDevice& device) { device.received(chunk, session); });
}

void RingMacDevice::Relay::ringLinkDisconnected(RingLink&, const core::Uuid& session, bool reconnecting) {
    forward([session, reconnecting](RingMacDevice& device) { device.disconnected(session, reconnecting); });
}

}  // namespace lumorra::ring
