// The coordinator's reactions to the link: the radio's state, pairing failures, rings found while scanning,
// the start of a session and its loss, and the route refresh.

#include "ring/device/RingMacDevice.h"

#include "LumorraCore/text/Graphemes.h"
#include "ring/protocol/RingCommands.h"

#include <chrono>
#include <limits>

namespace lumorra::ring {

namespace {

constexpr std::size_t kMaxFound = 64;
constexpr std::size_t kNameCharacters = 80;
constexpr const char* kDefaultName = "Lumorra Ring";

// Whole seconds since 1970, fraction dropped, clamped to the unsigned 32-bit range.
std::uint32_t unixSeconds(core::WallPoint now) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    // The cast would wrap a negative count: -1 would become 4,294,967,295.
    if (seconds < 0) return 0;
    if (seconds > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(seconds);
}

}  // namespace

// ready() passes false because it replaces the connection itself further on; a lost link or radio
// passes true.
void RingMacDevice::resetSession(bool dropConnection) {
    authorized_ = authorizing_ = false;
    if (dropConnection) connection_.reset();
    cancelRouteTimer();
    route_.reset();
    delivery_.reset();
    startedID_.reset();
    deliveryFailed_ = false;
}

void RingMacDevice::stateChanged(platform::BleManagerState state) {
    // Without an account, radio changes are neither recorded nor published.
    if (!account_) return;
    using platform::BleManagerState;
    if (state == BleManagerState::poweredOn) {
        // Only the reported state changes here; no connection is requested.
        state_ = target_ ? "connecting" : "idle";
    } else {
        // The result is not needed, because the radio's state decides the text below whether or
        // not a recovery was running.
        repairDisconnected();
        staleStatus();
        cancelLive("bluetoothUnavailable");
        resetSession(true);
        state_ = state == BleManagerState::unauthorized ? "bluetoothDenied"
                 : state == BleManagerState::poweredOff ? "bluetoothOff"
                                                        : "bluetoothUnavailable";
    }
    publish();
}

// Changes the shown state alone: the target, the connection and the authorisation flags stay as
// they were.
void RingMacDevice::pairingFailed(const core::Uuid&) {
    state_ = "pairingFailed";
    publish();
}

void RingMacDevice::ringFound(const core::Uuid& peripheral, const std::optional<std::string>& name) {
    // Reports are queued on the strand, so one can still arrive after scanning has ended.
    if (!scanning_) return;
    const std::string key = peripheral.upperText();
    // The limit applies to new peripherals only: with 64 entries a 65th is dropped, while a listed
    // one can still update its name.
    if (found_.size() >= kMaxFound && !found_.contains(key)) return;
    // Cutting by graphemes keeps a character made of several code points whole. The default name
    // stands in for a missing name, not for an empty one.
    found_[key] = std::string(core::firstGraphemes(name.value_or(kDefaultName), kNameCharacters));
    publish();
}

void RingMacDevice::ready(const core::Uuid& peripheral, const core::Uuid& session, const RingProtocol::Info& info,
                          const std::vector<std::uint8_t>& pairingValue) {
    // The target may have changed or been cleared while this report was queued, so only the ring
    // now wanted may open a session.
    if (!account_ || !target_ || !(*target_ == peripheral)) return;
    cancelLive("reconnected");
    resetSession(false);
    // The session is accepted only for protocol 3 and the Mac endpoint; otherwise the method stops
    // before the new connection is stored or authorisation is asked for.
    if (info.proto != 3 || info.endpoint != RingProtocol::Endpoint::mac) {
        revoke();
        state_ = "wrongEndpoint";
        publish();
        return;
    }
    staleStatus();
    // statusHardware_ outlives a disconnection, so the same ring keeps its last readings across a
    // reconnect, while a different ring must not inherit them.
    if (statusHardware_ != info.hardwareId) {
        slots_ = {};
        diagnostics_.reset();
        battery_.reset();
        charging_ = false;
    }
    statusHardware_ = info.hardwareId;
    connection_ = Connection{peripheral, session, info, pairingValue};
    state_ = "authorizing";
    publish();
    // The session is not authorised yet: the event asks its receiver to decide, and received()
    // drops reports until authorized_ is set. With no remembered hardware the comparison is false,
    // so known is false.
    emit("authorize", {
                          {"hardwareId", info.hardwareId},
                          {"claimed", info.claimed},
                          {"explicit", explicit_},
                          {"known", defaultString(knownKey("hardware")) == info.hardwareId},
                          {"nonce", pairing(pairingValue).value_or("")},
                          {"repair", repairCode_.has_value() || recoveryRequested_},
                      });
}

void RingMacDevice::disconnected(const core::Uuid& session, bool reconnecting) {
    // A late loss report for an earlier session must not end the one that replaced it.
    if (!connection_ || !(connection_->session == session)) return;
    cancelLive("disconnected");
    resetSession(true);
    const bool recovering = repairDisconnected();
    staleStatus();
    // A recovery clears the target and disconnects the link, so the state reads disconnected even
    // when the link reports that it is reconnecting.
    state_ = reconnecting && !recovering ? "connecting" : "disconnected";
    publish();
}

void RingMacDevice::refreshRoute() {
    // A refresh that arrives after resetSession has cleared the route sends nothing.
    if (!route_) return;
    // Only the time is renewed; the rest of the snapshot is sent again as stored.
    route_->unix = unixSeconds(clock_.wall());
    send(RingProtocol::route(*route_));
}

// Every report of a session passes the same admission: an authorised ring, its current session, an account.
// The recording events and audio come with the recording handling; until then they change nothing.
void RingMacDevice::received(const RingProtocol::Event& event, const core::Uuid& session) {
    // heartbeat() reads the connection's session without a check of its own, so the connection
    // must be confirmed here.
    if (!authorized_ || !connection_ || !(connection_->session == session) || !account_) return;
    if (const auto* report = std::get_if<RingProtocol::Heartbeat>(&event)) {
        heartbeat(*report);
    } else if (const auto* frame = std::get_if<RingProtocol::SlotFrame>(&event)) {
        slotReport(*frame);
    }
}

void RingMacDevice::received(const RingProtocol::AudioChunk&, const core::Uuid&) {}

}  // namespace lumorra::ring
