// Repair, migration and recovery.

#include "ring/device/RingMacDevice.h"

#include "device/RingMacDeviceDone.h"
#include "ring/protocol/RingCommands.h"
#include "ring/protocol/RingIdentity.h"

namespace lumorra::ring {

namespace {

// How long an issued migration code stands, and how long an armed erase waits before it is to be checked.
constexpr core::Duration kIssuedFor = std::chrono::seconds(300);
constexpr core::Duration kEraseCheckAfter = std::chrono::seconds(30);

RingMigrationState phaseOnly(std::string_view phase, std::optional<std::string> hardware = std::nullopt) {
    return {std::string(phase), std::nullopt, std::nullopt, std::move(hardware)};
}

}  // namespace

void RingMacDevice::repairCommand(const std::string& name, const nlohmann::json& params, const DonePtr& done) {
    requireAccount(params);
    if (!connection_ || live_ || migration_.busy()) throw RingFailure("ring_busy");
    const core::Uuid epoch = epoch_;
    const core::Uuid token = freshUuid();
    const Connection connection = *connection_;
    const std::string& hardware = connection.info.hardwareId;

    std::vector<std::uint8_t> value;
    RingMigrationState pending;
    RingMigrationState success;
    std::optional<core::Duration> limit;
    std::string_view expiry;
    const bool erase = name != "migrationPrepare" && name != "migrationCancel";
    if (name == "migrationPrepare") {
        const auto endpoint = params.find("endpoint");
        if (!authorized_ || endpoint == params.end() || !endpoint->is_number_integer()) throw RingFailure("ring_invalid");
        const std::int64_t number = endpoint->get<std::int64_t>();
        if (number < 1 || number > 2) throw RingFailure("ring_invalid");
        const auto code = RingProtocol::newMigrationCode();
        if (!code) throw RingFailure("ring_invalid");
        auto command = RingProtocol::migrationPrepare(static_cast<int>(number), *code);
        if (!command) throw RingFailure("ring_invalid");
        value = std::move(*command);
        pending = phaseOnly(RingMigrationPhase::issuing, hardware);
        success = {std::string(RingMigrationPhase::issued), *code, number, hardware};
        limit = kIssuedFor;
        expiry = RingMigrationPhase::expired;
    } else if (name == "migrationCancel") {
        if (!authorized_) throw RingFailure("ring_disconnected");
        value = {0x32};
        pending = phaseOnly(RingMigrationPhase::cancelling);
        success = phaseOnly(RingMigrationPhase::cancelled);
    } else {
        const auto confirmed = params.find("confirmed");
        const auto given = params.find("hardware");
        if (!recoveryReady_ || state_ != "recoveryReady" || confirmed == params.end() || !confirmed->is_boolean() ||
            !confirmed->get<bool>() || given == params.end() || !given->is_string() ||
            given->get_ref<const std::string&>() != hardware)
            throw RingFailure("ring_stale");
        const auto nonce = pairing(connection.pairing);
        auto command = nonce ? RingProtocol::recoveryErase(*nonce) : std::nullopt;
        if (!command) throw RingFailure("ring_stale");
        value = std::move(*command);
        pending = phaseOnly(RingMigrationPhase::armingErase, hardware);
        success = phaseOnly(RingMigrationPhase::eraseArmed, hardware);
        limit = kEraseCheckAfter;
        expiry = RingMigrationPhase::eraseCheck;
    }

    migration_ = pending;
    migrationToken_ = token;
    publish();

    const core::Uuid session = connection.session;
    writeThen(std::move(value), session,
              [epoch, token, session, hardware, success, erase, done](RingMacDevice& device,
                                                                      const std::optional<RingLink::Error>& error) {
                  const bool sameSession = device.connection_ && device.connection_->session == session;
                  // A write lost with its connection is the loss report's, which voids the token.
                  if (!(device.epoch_ == epoch) || !sameSession || !(device.migrationToken_ == token) ||
                      lostWithConnection(error)) {
                      done->fail(std::make_exception_ptr(RingFailure("ring_stale")));
                      return;
                  }
                  if (error) {
                      device.migration_ = phaseOnly(RingMigrationPhase::uncertain, hardware);
                      device.publish();
                      done->fail(std::make_exception_ptr(RingFailure("ring_write_uncertain")));
                      return;
                  }
                  device.migration_ = success;
                  if (erase) {
                      device.state_ = "eraseArmed";
                      device.recoveryReady_ = false;
                  }
                  device.publish();
                  done->succeed(encoded(device.snapshot()));
              });

    if (limit) {
        after(*limit, [epoch, token, hardware, phase = std::string(expiry)](RingMacDevice& device) {
            // Neither the phase nor the connection matters: only a later repair voids the limit.
            if (!(device.epoch_ == epoch) || !(device.migrationToken_ == token)) return;
            device.migration_ = phaseOnly(phase, hardware);
            device.recoveryReady_ = false;
            device.publish();
        });
    }
}

bool RingMacDevice::repairDisconnected() {
    const bool recovering = recoveryRequested_;
    if (migration_.busy()) {
        migrationToken_ = freshUuid();
        migration_.phase = std::string(RingMigrationPhase::uncertain);
        migration_.code.reset();
        migration_.endpoint.reset();
    }
    if (recoveryRequested_) {
        ports_->disconnect();
        recoveryReady_ = recoveryRequested_ = false;
        target_.reset();
        migration_.phase = std::string(migration_.phase == RingMigrationPhase::eraseArmed
                                           ? RingMigrationPhase::eraseCheck
                                           : RingMigrationPhase::uncertain);
        migration_.code.reset();
        migration_.endpoint.reset();
        migrationToken_ = freshUuid();
    } else if (repairCode_) {
        repairCode_.reset();
        migration_.phase = std::string(RingMigrationPhase::uncertain);
        migration_.code.reset();
        migration_.endpoint.reset();
    }
    return recovering;
}

}  // namespace lumorra::ring
