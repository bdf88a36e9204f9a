// The ring's status and slot reports: battery and diagnostics from extended heartbeats, the slot overview
// remembered per ring, the Mac's slot name once per session, and both going stale when they stop coming.

#include "ring/device/RingMacDevice.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Utf8.h"
#include "ring/protocol/RingCommands.h"

namespace lumorra::ring {

namespace asio = core::asio;

namespace {

// The parameters are taken by value, so they live in the coroutine's frame during the wait. The
// weak pointer is locked only afterwards, so a pending check does not keep the coordinator alive.
asio::awaitable<void> delayed(std::weak_ptr<RingMacDevice> weak, core::Clock* clock, core::Duration delay,
                              std::function<void(RingMacDevice&)> work) {
    co_await core::Timer(*clock, core::TimeBase::uptime).wait(delay);
    if (const auto device = weak.lock()) work(*device);
}

// An unknown reading appears as JSON null, which keeps it distinct from zero.
nlohmann::json orNull(const std::optional<int>& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); }

}  // namespace

// Nothing here cancels an earlier check; each work function must find out for itself whether it
// still applies, as the token comparisons below do.
void RingMacDevice::after(core::Duration delay, std::function<void(RingMacDevice&)> work) {
    checks_->spawn([weak = weak_from_this(), clock = &clock_, delay, work = std::move(work)]() {
        return delayed(weak, clock, delay, work);
    });
}

void RingMacDevice::heartbeat(const RingProtocol::Heartbeat& report) {
    // Returning before the token changes also means that a base heartbeat does not extend the
    // freshness of an earlier extended one.
    if (!report.q2) return;  // the base form carries no status to show
    const RingProtocol::Q2Status& q2 = *report.q2;
    // A report without a percentage clears the previous one instead of leaving an old value on
    // show.
    battery_ = report.batteryPct ? std::optional<std::int64_t>(*report.batteryPct) : std::nullopt;
    charging_ = report.charging;
    statusToken_ = freshUuid();
    diagnostics_ = nlohmann::json{
        {"fresh", true},
        {"batteryMV", orNull(q2.batteryMV)},
        {"charging", q2.charging},
        {"full", q2.full},
        {"externalPower", q2.externalPower},
        {"low", q2.low},
        {"critical", q2.critical},
        {"lightFault", report.lightFault},
        {"motorFault", report.motorFault},
        {"micFault", report.micFault},
        {"storageFault", q2.storageFault},
        {"powerFault", q2.powerFault},
        {"opticalUnavailable", q2.opticalUnavailable},
    };
    publish();
    // Each extended heartbeat starts its own check and replaces the token. With heartbeats at 0 s
    // and 10 s, the check at 15 s finds a newer token and does nothing; the one at 25 s marks the
    // status stale if no other has come.
    after(kStatusFreshFor, [token = statusToken_, account = account_, session = connection_->session](RingMacDevice& d) {
        // The account and session are compared as well, so a check left from an earlier connection
        // or account cannot touch the present one.
        if (!(d.statusToken_ == token) || !d.account_ || d.account_ != account || !d.connection_ ||
            !(d.connection_->session == session))
            return;
        d.staleStatus();
        d.publish();
    });
}

void RingMacDevice::slotReport(const RingProtocol::SlotFrame& frame) {
    // A frame that is not taken leaves slotsToken_ alone, so the running check of the last
    // accepted report still counts.
    if (!slots_.receive(frame, clock_)) return;
    if (!slots_.value || !connection_) return;
    if (defaults_) {
        try {
            const std::string json = core::writeCanonicalJson(slots_.value->toJson());
            // The key contains the hardware ID, so the overviews of different rings do not
            // overwrite each other.
            defaults_->setData(knownKey("slots." + connection_->info.hardwareId), core::asBytes(json));
        } catch (const std::exception&) {
            // Not remembered; the report still counts.
        }
    }
    if (!slotNameSent_) {
        slotNameSent_ = true;
        // Without machine facts or a host name, an empty name is sent.
        const std::string name = machine_ ? machine_->hostName().value_or("") : std::string();
        send(RingProtocol::slotName(name, nonZeroRandom32()));
    }
    slotsToken_ = freshUuid();
    publish();
    after(kStatusFreshFor, [token = slotsToken_, account = account_, session = connection_->session](RingMacDevice& d) {
        if (!(d.slotsToken_ == token) || !d.account_ || d.account_ != account || !d.connection_ ||
            !(d.connection_->session == session))
            return;
        // The overview itself stays available and is only marked as no longer fresh.
        if (d.slots_.value) d.slots_.value->fresh = false;
        d.slots_.first.reset();
        d.slots_.revision.reset();
        d.publish();
    });
}

}  // namespace lumorra::ring
