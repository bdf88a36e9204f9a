// Pairing and authorisation of a ring: the proof (bind or auth), the migration claim, and what a
// successful authorisation leaves behind: the remembered ring, the slot overview, the route, the start
// commands and the route timer.

#include "ring/device/RingMacDevice.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"
#include "device/RingMacDeviceDone.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/protocol/RingCommands.h"

#include <algorithm>
#include <cctype>

namespace lumorra::ring {

namespace asio = core::asio;

namespace {

// Checks a request to authorise against the current connection, sends the ring a proof and, once
// it is accepted, sets up the session. A ring not yet claimed is bound with the nonce it shows, a
// claimed one is sent auth, and a pending migration code adds a claim between two tries of auth.
// Each request travels as an Attempt, a copy of the state it began with. Answers from the link are
// brought back to the coordinator's strand and compared with the current state before they change
// anything. Recovery stops before a proof is sent.
std::string lowerAscii(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint32_t crcOf(std::string_view text) { return RingProtocol::crc32(core::asBytes(text)); }

// The route refresh every 8 s on a fixed schedule, holding the coordinator weakly.
asio::awaitable<void> routeTicks(std::weak_ptr<RingMacDevice> weak, core::Clock* clock, core::UptimePoint first,
                                 std::function<void(RingMacDevice&)> tick) {
    const core::Timer timer(*clock, core::TimeBase::uptime);
    // Each deadline is counted from the one before and not from the present, so a late tick does
    // not shift those after it.
    for (core::UptimePoint deadline = first;; deadline += RingMacDevice::kRouteInterval) {
        co_await timer.waitUntil(deadline);
        // The strong reference lasts for one tick and is released before the next wait, so the
        // timer does not keep the device alive.
        const auto device = weak.lock();
        if (!device) co_return;
        tick(*device);
    }
}

}  // namespace

// Reads the ring's pairing value and returns the 16 bytes from offset 4 as 32 hex digits, or
// nullopt if the value offers no pairing. The low bit of byte 1 must be set: 0x03 passes, 0x02
// does not. Bytes 2 and 3 are refused only when both are zero.
std::optional<std::string> RingMacDevice::pairing(const std::vector<std::uint8_t>& value) {
    if (value.size() != 20 || value[0] != 1 || (value[1] & 0x01) == 0 || (value[2] == 0 && value[3] == 0))
        return std::nullopt;
    const std::span<const std::uint8_t> nonce(value.data() + 4, 16);
    // A nonce of nothing but zeros counts as no nonce.
    if (std::all_of(nonce.begin(), nonce.end(), [](std::uint8_t byte) { return byte == 0; })) return std::nullopt;
    return core::hexEncode(nonce);
}

// Refusals found before the proof is sent are thrown; the ring's verdict comes later through done.
// A request made while another is under way, or for an earlier connection, is stale.
void RingMacDevice::authorize(const nlohmann::json& params, const DonePtr& done) {
    const std::string account = requireAccount(params);
    const auto session = params.find("connection");
    if (authorized_ || authorizing_ || !connection_ || session == params.end() || !session->is_string() ||
        session->get<std::string>() != connection_->session.upperText() || !installation_)
        throw RingFailure("ring_stale");
    const std::string installation = *installation_;

    if (recoveryRequested_) {
        if (!explicit_ || !pairing(connection_->pairing)) throw RingFailure("ring_pairing_required");
        // The ring must be offering pairing, but no proof is sent: authorized_ stays false and
        // done is settled here.
        recoveryReady_ = true;
        state_ = "recoveryReady";
        migration_ = {std::string(RingMigrationPhase::recoveryReady), std::nullopt, std::nullopt,
                      connection_->info.hardwareId};
        publish();
        done->succeed(encoded(snapshot()));
        return;
    }

    std::vector<std::uint8_t> proof;
    const auto nonce = params.find("nonce");
    if (nonce != params.end() && nonce->is_string()) {
        // The comparison ignores case; the command is built from the nonce as the caller wrote it.
        const std::string given = nonce->get<std::string>();
        const auto expected = pairing(connection_->pairing);
        auto command = RingProtocol::bind(given, account, installation);
        // Binding needs the user's explicit choice, an unclaimed ring, the nonce this ring shows
        // now and a command that could be built from it.
        if (!explicit_ || connection_->info.claimed || !expected || *expected != lowerAscii(given) || !command)
            throw RingFailure("ring_pairing_required");
        proof = std::move(*command);
    } else {
        // Without a nonce there is nothing to bind with, so the ring must already be claimed.
        if (!connection_->info.claimed) throw RingFailure("ring_pairing_required");
        proof = RingProtocol::auth(account, installation);
    }

    // Set before the first write, so a second call is refused while the answer is awaited.
    authorizing_ = true;
    const Attempt attempt{epoch_, *connection_, account, installation, repairCode_, done};
    if (repairCode_) {
        // The exchange begins with an auth of its own, so the proof built above is not sent on
        // this path. If no claim can be built from the code, the plain proof is used.
        if (auto claim = RingProtocol::migrationClaim(*repairCode_, account, installation)) {
            migrationExchange(attempt, std::move(*claim));
            return;
        }
    }
    writeThen(std::move(proof), attempt.connection.session,
              [attempt](RingMacDevice& device, const std::optional<RingLink::Error>& error) {
                  device.authorizationDone(attempt, error);
              });
}

// Sends data and runs next with the result on the coordinator's strand. The callback holds the
// device weakly: if the device is gone by then, next is not run.
void RingMacDevice::writeThen(std::vector<std::uint8_t> data, const core::Uuid& session, Next next) {
    ports_->send(std::move(data), session,
                 [weak = weak_from_this(), next = std::move(next)](const std::optional<RingLink::Error>& error) {
                     // Comes on the link's strand: the result is examined on ours.
                     if (const auto device = weak.lock())
                         device->later([next, error](RingMacDevice& self) { next(self, error); });
                 });
}

// auth; when the ring refuses it, the claim with the pending code and auth again.
void RingMacDevice::migrationExchange(const Attempt& attempt, std::vector<std::uint8_t> claim) {
    const core::Uuid session = attempt.connection.session;
    writeThen(RingProtocol::auth(attempt.account, attempt.installation), session,
              [attempt, claim = std::move(claim), session](RingMacDevice& device,
                                                           const std::optional<RingLink::Error>& error) {
                  // Repeated after each write, because the binding or the connection may have
                  // changed while the answer was on its way.
                  if (device.stale(attempt) || lostWithConnection(error)) {
                      attempt.done->fail(std::make_exception_ptr(RingFailure("ring_stale")));
                      return;
                  }
                  // The ring accepts this account already, so the claim is not sent.
                  if (!error) {
                      device.authorizationDone(attempt, std::nullopt);
                      return;
                  }
                  device.writeThen(claim, session,
                                   [attempt, session](RingMacDevice& self, const std::optional<RingLink::Error>& failed) {
                                       if (self.stale(attempt) || lostWithConnection(failed)) {
                                           attempt.done->fail(std::make_exception_ptr(RingFailure("ring_stale")));
                                           return;
                                       }
                                       if (failed) {
                                           // A refused claim ends the exchange as a failed
                                           // authorisation; there is no second auth.
                                           self.authorizationDone(attempt, failed);
                                           return;
                                       }
                                       // The claim alone does not authorise the session: the
                                       // result of this second auth decides.
                                       self.writeThen(RingProtocol::auth(attempt.account, attempt.installation),
                                                      session,
                                                      [attempt](RingMacDevice& last,
                                                                const std::optional<RingLink::Error>& result) {
                                                          last.authorizationDone(attempt, result);
                                                      });
                                   });
              });
}

// Both parts are needed: the epoch changes with the account binding, the session with the
// connection.
bool RingMacDevice::stale(const Attempt& attempt) const {
    return !(epoch_ == attempt.epoch) || !connection_ || !(connection_->session == attempt.connection.session);
}

void RingMacDevice::authorizationDone(const Attempt& attempt, const std::optional<RingLink::Error>& error) {
    // A proof lost with its connection was not refused by the ring: the loss report that follows sets the
    // state and the link reconnects.
    if (stale(attempt) || lostWithConnection(error)) {
        attempt.done->fail(std::make_exception_ptr(RingFailure("ring_stale")));
        return;
    }
    // Cleared after the stale check, since by the time a stale answer arrives the flag may belong
    // to a newer attempt.
    authorizing_ = false;
    // Refers to the attempt's own copy of the connection, so it stays valid when revoke drops the
    // current one.
    const std::string& hardware = attempt.connection.info.hardwareId;
    if (error) {
        // Uncertain and not failed, because the claim may have been accepted before the second
        // auth was refused.
        if (attempt.repairCode)
            migration_ = {std::string(RingMigrationPhase::uncertain), std::nullopt, std::nullopt, hardware};
        revoke();
        // Set after revoke, so this is the state that gets published.
        state_ = "authorizationFailed";
        publish();
        attempt.done->fail(std::make_exception_ptr(RingFailure("ring_authorization")));
        return;
    }

    if (attempt.repairCode) {
        repairCode_.reset();
        migration_ = {std::string(RingMigrationPhase::migrated), std::nullopt, 2, hardware};
    }
    authorized_ = true;
    // The user's choice is used up by this success. A later connect must be explicit again or go
    // to the ring remembered below.
    explicit_ = false;
    state_ = "ready";
    if (defaults_) {
        try {
            defaults_->setString(knownKey("peripheral"), attempt.connection.peripheral.upperText());
            defaults_->setString(knownKey("hardware"), hardware);
        } catch (const std::exception&) {
            // A domain that cannot be written forgets the ring; the session goes on.
        }
    }

    std::optional<RingSlotOverview> overview;
    // Looked up by the hardware now connected, which may be another ring than the one configure
    // preloaded.
    if (const auto stored = defaults_ ? defaults_->data(knownKey("slots." + hardware)) : std::nullopt) {
        try {
            const auto value = core::parseStrictJson(std::string_view(reinterpret_cast<const char*>(stored->data()),
                                                                      stored->size()));
            overview = RingSlotOverview::fromJson(core::JsonReader(value));
            overview->fresh = false;
        } catch (const std::exception&) {
            overview.reset();
        }
    }
    slots_ = RingSlotSession{std::move(overview), std::nullopt, std::nullopt};
    slotNameSent_ = false;

    // The checksums tie the route to the account, the installation and this connection. The random
    // token is not zero because started ignores recordings whose token is zero. The route is set
    // before refreshRoute is called.
    route_ = RingProtocol::RouteSnapshot{crcOf(attempt.account), crcOf(attempt.installation),
                                         crcOf(attempt.connection.session.upperText()), nonZeroRandom32(), 0};
    send({0x20, 0x00});
    send({0x05, 0x01});
    refreshRoute();
    send({0x06});
    startRouteTimer();

    publish();
    try {
        attempt.done->succeed(encoded(snapshot()));
    } catch (...) {
        // If the snapshot cannot be built or encoded, the caller gets that error instead of
        // waiting on; the session stays authorised.
        attempt.done->fail(std::current_exception());
    }
}

std::uint32_t RingMacDevice::nonZeroRandom32() {
    // Uniform over 0 to 4,294,967,294 by rejection, plus 1.
    for (;;) {
        const auto draw = static_cast<std::uint32_t>(random_.uint64());
        // Adding 1 to 0xFFFFFFFF would wrap to 0, so that draw is repeated. A draw of 0 gives 1.
        if (draw != 0xFFFFFFFFu) return draw + 1;
    }
}

void RingMacDevice::startRouteTimer() {
    // Ends the timer of an earlier session, so that two do not refresh the route side by side.
    cancelRouteTimer();
    routeTimer_ = std::make_shared<core::TaskGroup>(strand());
    // The first tick comes a full interval from now, as authorizationDone has just refreshed the
    // route itself.
    const core::UptimePoint first = clock_.uptime() + kRouteInterval;
    routeTimer_->spawn([weak = weak_from_this(), clock = &clock_, first]() {
        return routeTicks(weak, clock, first, [](RingMacDevice& device) { device.refreshRoute(); });
    });
}

}  // namespace lumorra::ring
