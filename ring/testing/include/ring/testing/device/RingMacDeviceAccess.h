/*
 * Puts a RingMacDevice into a chosen state, reads it back and calls its operations directly, so
 * that a test need not go through the commands or the link that lead there. The setters write
 * fields and neither publish nor run anything; setTarget and setScanning also call the matching
 * port, so that the link follows the field. A test that wants the change announced calls publish
 * itself. The operations at the end forward to the device unchanged, with whatever session or
 * recording the test names.
 */
#pragma once

// Reaches the coordinator's fields and private operations for its tests, which drive every context from the
// test thread: call these only between runs of the contexts.

#include "ring/device/RingMacDevice.h"

namespace lumorra::ring {

// The device keeps these members private, so it has to name this struct as a friend; renaming the
// struct or moving it to another namespace breaks that.
struct RingMacDeviceTestAccess {
    using Device = RingMacDevice;

    // Account and installation are set and cleared as a pair, so a test doesn't leave one without
    // the other.
    static void setAccount(Device& d, std::string account, std::string installation) {
        d.account_ = std::move(account);
        d.installation_ = std::move(installation);
    }
    static void clearAccount(Device& d) {
        d.account_.reset();
        d.installation_.reset();
    }
    // The target, the flag and the state are in place before the port is called, so whatever the
    // connect sets off finds them already set. The connection itself comes only when the contexts
    // next run.
    static void setTarget(Device& d, const core::Uuid& peripheral, bool explicitly = false) {
        d.target_ = peripheral;
        d.explicit_ = explicitly;
        d.state_ = "connecting";
        d.ports_->connect(peripheral);
    }
    static void setScanning(Device& d, bool scanning) {
        d.scanning_ = scanning;
        d.ports_->scan(scanning);
    }
    static void setAuthorized(Device& d, bool authorized) { d.authorized_ = authorized; }
    static void setRoute(Device& d, RingProtocol::RouteSnapshot route) { d.route_ = route; }
    static void setRecordsOffset(Device& d, std::int64_t offset) { d.recordsOffset_ = offset; }
    static void setRepairCode(Device& d, std::string code) { d.repairCode_ = std::move(code); }
    static void setRecoveryRequested(Device& d, bool requested) { d.recoveryRequested_ = requested; }
    // Charging is set to true whatever the battery level. Only the value inside the slot session
    // is replaced; the session's other fields stay as they were.
    static void setStatus(Device& d, std::string hardware, std::int64_t battery, RingSlotOverview overview,
                          nlohmann::json diagnostics) {
        d.statusHardware_ = std::move(hardware);
        d.battery_ = battery;
        d.charging_ = true;
        d.slots_.value = std::move(overview);
        d.diagnostics_ = std::move(diagnostics);
    }
    // Replaces any live recording with a fresh one for this id, without a started event from a
    // ring.
    static void startLive(Device& d, const RecordingID& id) {
        d.live_ = Device::Live{id, RingMacAudio(), {}, false, 0};
    }
    // The earlier send function is dropped, so from here on the device's sends through this port
    // reach the test's function instead, which also receives the completion to call.
    static void replaceSend(Device& d, std::function<void(std::vector<std::uint8_t>, const core::Uuid&, RingLink::Completion)> send) {
        d.ports_->send = std::move(send);
    }

    // Enters past the link, so the session is the one the test passes and need not be that of the
    // current connection.
    static void receivedAudio(Device& d, const RingProtocol::AudioChunk& chunk, const core::Uuid& session) {
        d.received(chunk, session);
    }
    static void reportDelivery(Device& d, const RecordingID& id, bool success) { d.reportDelivery(id, success); }

    static nlohmann::json snapshot(Device& d) { return d.snapshot(); }
    static void publish(Device& d) { d.publish(); }
    static void revoke(Device& d) { d.revoke(); }
    static void send(Device& d, std::vector<std::uint8_t> data) { d.send(std::move(data)); }
    static void refreshRoute(Device& d) { d.refreshRoute(); }
    static void disconnected(Device& d, const core::Uuid& session, bool reconnecting) {
        d.disconnected(session, reconnecting);
    }
    static RecordingID id(Device& d, const nlohmann::json& params) { return d.id(params); }
    static std::string requireAccount(Device& d, const nlohmann::json& params) { return d.requireAccount(params); }

    static const std::string& state(const Device& d) { return d.state_; }
    // Empty while there is no connection; otherwise a copy, which stays usable after the
    // connection is gone.
    static std::optional<core::Uuid> session(const Device& d) {
        return d.connection_ ? std::optional(d.connection_->session) : std::nullopt;
    }
    static bool authorized(const Device& d) { return d.authorized_; }
    static bool authorizing(const Device& d) { return d.authorizing_; }
    // This and the other getters that return a reference show the device's own field: a later run
    // can change what the reference reads, so copy the value to compare before and after.
    static const std::optional<RingProtocol::RouteSnapshot>& route(const Device& d) { return d.route_; }
    static const RingSlotSession& slots(const Device& d) { return d.slots_; }
    static bool slotNameSent(const Device& d) { return d.slotNameSent_; }
    static const std::optional<std::int64_t>& battery(const Device& d) { return d.battery_; }
    static const std::optional<nlohmann::json>& diagnostics(const Device& d) { return d.diagnostics_; }
    static const RingMigrationState& migration(const Device& d) { return d.migration_; }
    static void setMigration(Device& d, RingMigrationState state) { d.migration_ = std::move(state); }
    static const std::optional<std::string>& repairCode(const Device& d) { return d.repairCode_; }
    static bool explicitly(const Device& d) { return d.explicit_; }
    static const std::optional<core::Uuid>& target(const Device& d) { return d.target_; }
    static const core::Uuid& epoch(const Device& d) { return d.epoch_; }
    static void newEpoch(Device& d) { d.epoch_ = d.freshUuid(); }
};

}  // namespace lumorra::ring
