/*
 * Holds the state of one ring device for the current account and reports it to the caller as
 * canonical JSON events. A command moves to the actor's strand, where enter parses and dispatches
 * it, and its answer returns through a shared Done. Work that begins elsewhere, such as a write's
 * completion, comes back to the strand through later. Outgoing actions pass through ports_ to the
 * link, and revoke is the common way to end a session. The snapshot gathers this state, the stored
 * recordings and the migration into the payload that publish emits.
 */
#include "ring/device/RingMacDevice.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Graphemes.h"
#include "device/RingMacDeviceDone.h"
#include "device/RingMacDeviceRelay.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace lumorra::ring {

namespace asio = core::asio;

namespace {

constexpr std::size_t kPageSize = 20;
constexpr std::size_t kDraftTextShown = 120;
constexpr std::uint8_t kRouteSwitch = 10;

// One stored recording as the snapshot lists it.
nlohmann::json recordObject(const RingRecordStore::Meta& meta) {
    // The duration uses whole units of 61, each worth 20 ms: a sealed length of 6160 gives 100
    // units and 2000 ms, the remainder being dropped. A recording without a seal shows 0.
    // Retrieval is required only while a recording is unacknowledged and its seal carries the
    // route switch reason.
    nlohmann::json record = {
        {"id", meta.id.hex()},
        {"state", meta.state},
        {"complete", meta.ackedAt.has_value()},
        {"startUnix", meta.startUnix},
        {"durationMs", meta.seal ? static_cast<std::int64_t>(meta.seal->length / 61) * 20 : 0},
        {"retrievalRequired", !meta.ackedAt && meta.seal && meta.seal->reason == kRouteSwitch},
    };
    if (meta.desktopDraft) {
        // Cutting by graphemes keeps a combined character whole at the limit. The text and phase
        // keys exist only when there is a desktop draft.
        record["text"] = std::string(core::firstGraphemes(meta.desktopDraft->text, kDraftTextShown));
        record["phase"] = meta.desktopDraft->phase;
    }
    return record;
}

}  // namespace

std::shared_ptr<RingMacDevice> RingMacDevice::create(asio::any_io_executor pool, Options options) {
    auto device = std::make_shared<RingMacDevice>(Key{}, std::move(pool), std::move(options));
    // The relay and the ports need the finished object.
    device->relay_ = std::make_shared<Relay>(device);
    device->link_->setDelegate(device->relay_);
    auto link = device->link_;
    // The ports capture the link and not the device; a shared pointer to the device stored in its
    // own member would keep it alive for good.
    device->ports_ = Ports{
        [link](bool enabled) {
            if (enabled) {
                link->startScan();
            } else {
                link->stopScan();
            }
        },
        [link](const core::Uuid& peripheral) { link->connect(peripheral); },
        [link] { link->disconnect(); },
        [link](std::vector<std::uint8_t> data, const core::Uuid& session, RingLink::Completion completion) {
            link->send(std::move(data), session, std::move(completion));
        },
    };
    return device;
}

// Members are initialised in the order the class declares them, not the order written here.
// makeLink_ must therefore be declared before link_, and random_ before the four members that draw
// a UUID from it.
RingMacDevice::RingMacDevice(Key, asio::any_io_executor pool, Options options)
    : core::Actor(std::move(pool)),
      clock_(*options.clock),
      random_(*options.random),
      makeLink_(std::move(options.link)),
      machine_(std::move(options.machine)),
      checks_(std::make_shared<core::TaskGroup>(strand())),
      store_(std::move(options.root), *options.fileSystem),
      defaults_(std::move(options.defaults)),
      link_(makeLink_()),
      epoch_(core::Uuid::random(random_)),
      slotsToken_(core::Uuid::random(random_)),
      statusToken_(core::Uuid::random(random_)),
      migrationToken_(core::Uuid::random(random_)) {}

RingMacDevice::~RingMacDevice() {
    cancelRouteTimer();
    checks_->cancel();
    // The strand drops this reference to the group, so the group is not destroyed inside one of
    // its own tasks. The handler owns the group alone and touches nothing of the device.
    asio::post(strand(), [checks = std::move(checks_)] {});
}

core::Uuid RingMacDevice::freshUuid() { return core::Uuid::random(random_); }

// Queues work behind what the strand is already running. Only a weak reference waits in the queue,
// so pending work neither keeps the device alive nor runs after it is gone; the lock holds the
// device while the work runs.
void RingMacDevice::later(std::function<void(RingMacDevice&)> work) {
    asio::post(strand(), [weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) work(*self);
    });
}

// The command entry.

asio::awaitable<std::string> RingMacDevice::command(std::string name, std::string parameters, Events events) {
    auto done = std::make_shared<Done>();
    // The operation owns the device, the arguments and the Done, so they outlast the suspension.
    auto op = [self = shared_from_this(), name = std::move(name), parameters = std::move(parameters),
               events = std::move(events), done]() mutable -> asio::awaitable<void> {
        self->enter(name, parameters, std::move(events), done);
        co_return;
    };
    co_await core::call(strand(), std::move(op));
    // Waiting for the answer is separate from starting the command, so a handler that keeps the
    // Done can answer after enter has returned.
    co_return co_await done->promise().get();
}

// Each exception thrown here, including a JSON parse error, becomes the command's failure through
// done, so the awaiting caller still gets an answer.
void RingMacDevice::enter(const std::string& name, const std::string& parameters, Events events, const DonePtr& done) {
    try {
        const nlohmann::json params = core::parseStrictJson(parameters);
        if (!params.is_object()) throw RingFailure("ring_invalid");
        // The newest non-empty event handler replaces the earlier one and stays for later events;
        // a command without one leaves it in place. Bad parameters throw before this point and
        // change nothing.
        if (events) events_ = std::move(events);
        if (name == "migrationPrepare" || name == "migrationCancel" || name == "recoveryErase") {
            // These handlers receive done and answer it themselves, whereas execute returns its
            // answer directly. They also bypass the account check in execute.
            repairCommand(name, params, done);
        } else if (name == "authorize") {
            authorize(params, done);
        } else {
            done->succeed(execute(name, params));
        }
    } catch (...) {
        done->fail(std::current_exception());
    }
}

std::string RingMacDevice::execute(const std::string& name, const nlohmann::json& params) {
    // Every command but "configure" names the account first; the commands themselves are not built yet.
    if (name != "configure") requireAccount(params);
    throw RingFailure("ring_invalid");
}

// Events and the snapshot.

void RingMacDevice::emit(const std::string& name, nlohmann::json payload) {
    // Without an account nothing is sent. The three fields below are set here for each event,
    // replacing values the payload may already hold under those names.
    if (!account_) return;
    payload["account"] = *account_;
    payload["epoch"] = epoch_.upperText();
    payload["connection"] = connection_ ? connection_->session.upperText() : std::string();
    std::string bytes;
    try {
        bytes = core::writeCanonicalJson(payload);
    } catch (const std::exception&) {
        // A payload that cannot be written as canonical JSON drops the event without disturbing
        // the caller, which may be halfway through a state change such as revoke.
        return;
    }
    if (events_) events_("ring." + name, bytes);
}

void RingMacDevice::publish() { emit("state", snapshot()); }

nlohmann::json RingMacDevice::snapshot() {
    std::vector<RingRecordStore::Meta> records;
    if (account_) {
        records = store_.all(*account_);
        // Deleted recordings go before counting, so neither the total nor the page offsets include
        // them.
        std::erase_if(records, [](const RingRecordStore::Meta& meta) { return meta.state == "deleted"; });
        // Newest first; the stable sort keeps the store's order for recordings that start at the
        // same second count.
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return a.startUnix > b.startUnix;
        });
    }
    const auto total = static_cast<std::int64_t>(records.size());
    // Start of the last page: 45 recordings give 40, and 40 give 20. A stored offset beyond it is
    // pulled back, so a list that shrank still shows a filled page. The corrected offset is kept,
    // which means taking a snapshot can change state.
    const std::int64_t last = total == 0 ? 0 : ((total - 1) / static_cast<std::int64_t>(kPageSize)) * kPageSize;
    if (recordsOffset_ > last) recordsOffset_ = last;
    nlohmann::json page = nlohmann::json::array();
    for (std::int64_t i = recordsOffset_; i < total && i < recordsOffset_ + static_cast<std::int64_t>(kPageSize); ++i)
        page.push_back(recordObject(records[static_cast<std::size_t>(i)]));

    nlohmann::json devices = nlohmann::json::array();
    for (const auto& [peripheral, name] : found_) devices.push_back({{"id", peripheral}, {"name", name}});

    return {
        {"account", account_.value_or("")},
        {"epoch", epoch_.upperText()},
        {"connection", connection_ ? connection_->session.upperText() : std::string()},
        {"state", state_},
        {"scanning", scanning_},
        {"migration", migration_.snapshot()},
        {"records", std::move(page)},
        {"charging", charging_},
        {"diagnostics", diagnostics_ ? *diagnostics_ : nlohmann::json(nullptr)},
        {"slots", slots_.value ? slots_.value->dictionary() : nlohmann::json(nullptr)},
        {"recordsOffset", recordsOffset_},
        {"recordsTotal", total},
        {"battery", battery_ ? nlohmann::json(*battery_) : nlohmann::json(nullptr)},
        {"peripheral", target_ ? target_->upperText() : std::string()},
        {"knownPeripheral", defaultString(knownKey("peripheral")).value_or("")},
        {"devices", std::move(devices)},
    };
}

std::optional<std::string> RingMacDevice::defaultString(const std::string& key) const {
    return defaults_ ? defaults_->string(key) : std::nullopt;
}

std::string RingMacDevice::knownKey(const std::string& name) const {
    // Keys are separate for each account: account "a1" and name "peripheral" give
    // "ring_q2.mac.a1.peripheral".
    return "ring_q2.mac." + account_.value_or("") + "." + name;
}

std::string RingMacDevice::requireAccount(const nlohmann::json& params) const {
    const auto given = params.find("account");
    // No current account, a missing field, a value that is not text and a different account all
    // give the same failure. The type test must precede get, which throws a JSON error for other
    // types.
    if (!account_ || given == params.end() || !given->is_string() || given->get<std::string>() != *account_)
        throw RingFailure("ring_account_changed");
    return *account_;
}

RecordingID RingMacDevice::id(const nlohmann::json& params) const {
    const auto given = params.find("id");
    if (given == params.end() || !given->is_string()) throw RingFailure("ring_invalid");
    auto parsed = RecordingID::fromHex(given->get<std::string>());
    // Valid hex is not enough: the first byte must be 0xA2, and the empty test guards the access
    // to it.
    if (!parsed || parsed->bytes.empty() || parsed->bytes[0] != 0xA2) throw RingFailure("ring_invalid");
    return std::move(*parsed);
}

std::string RingMacDevice::encoded(const nlohmann::json& value) { return core::writeCanonicalJson(value); }

// The session's shared operations.

void RingMacDevice::revoke() {
    using namespace std::string_view_literals;
    // This is a view into migration_.phase, so it must not be read after the assignment below. An
    // armed erase is not among the listed phases and enters the block only through
    // recoveryRequested_ or repairCode_.
    const std::string_view phase = migration_.phase;
    if (recoveryRequested_ || repairCode_ || phase == RingMigrationPhase::issuing ||
        phase == RingMigrationPhase::cancelling || phase == RingMigrationPhase::armingErase) {
        // A repair interrupted midway has no known outcome, so its phase becomes eraseCheck if the
        // erase was armed and uncertain otherwise. The code and endpoint are dropped, and the new
        // token no longer matches a copy of the old one.
        migration_.phase = std::string(phase == RingMigrationPhase::eraseArmed ? RingMigrationPhase::eraseCheck
                                                                               : RingMigrationPhase::uncertain);
        migration_.code.reset();
        migration_.endpoint.reset();
        migrationToken_ = freshUuid();
    }
    staleStatus();
    // The cancel event must go out before connection_ is cleared, because emit puts the
    // connection's session in it.
    cancelLive("disconnected");
    // The scan and disconnect calls depend on scanning_, target_ and connection_, so they come
    // before those are cleared.
    if (scanning_) ports_->scan(false);
    if (target_ || connection_) ports_->disconnect();
    cancelRouteTimer();
    route_.reset();
    connection_.reset();
    delivery_.reset();
    startedID_.reset();
    target_.reset();
    deliveryFailed_ = false;
    authorized_ = authorizing_ = scanning_ = explicit_ = false;
    // Callers that want another state set it after revoke and then publish, as the failed write in
    // send does; revoke itself does not publish. The account stays.
    state_ = "idle";
    repairCode_.reset();
    recoveryRequested_ = recoveryReady_ = false;
}

void RingMacDevice::send(std::vector<std::uint8_t> data) {
    // Without authorization or a connection the data is dropped silently, and the caller is not
    // told.
    if (!authorized_ || !connection_) return;
    const core::Uuid session = connection_->session;
    ports_->send(std::move(data), session,
                 [weak = weak_from_this(), session](const std::optional<RingLink::Error>& error) {
                     // A write lost with its connection is the loss report's to handle, which reconnects.
                     if (!error || lostWithConnection(error)) return;
                     const auto self = weak.lock();
                     if (!self) return;
                     self->later([session](RingMacDevice& device) {
                         // The failure may reach the strand after a reconnect. Comparing the
                         // session captured at sending with the current one keeps an old write's
                         // failure from ending a newer connection.
                         if (!device.connection_ || !(device.connection_->session == session)) return;
                         device.revoke();
                         device.state_ = "writeFailed";
                         device.publish();
                     });
                 });
}

bool RingMacDevice::lostWithConnection(const std::optional<RingLink::Error>& error) {
    if (!error) return false;
    // Only the link's own error of kind disconnected counts; another kind, or the variant's other
    // content, is treated as a real write failure.
    const auto* own = std::get_if<RingLinkError>(&*error);
    return own && own->kind() == RingLinkFailure::disconnected;
}

void RingMacDevice::staleStatus() {
    // New tokens make copies of the old ones stale. The last slots and diagnostics are kept and
    // marked as not fresh, so the snapshot can still show them.
    statusToken_ = freshUuid();
    slotsToken_ = freshUuid();
    if (slots_.value) slots_.value->fresh = false;
    slots_.first.reset();
    slots_.revision.reset();
    slotNameSent_ = false;
    if (diagnostics_ && diagnostics_->is_object()) (*diagnostics_)["fresh"] = false;
}

void RingMacDevice::cancelLive(const std::string& reason) {
    // The event needs the live recording's id, so it is sent before live_ is cleared. With nothing
    // live, no event is sent.
    if (live_) emit("cancel", {{"id", live_->id.hex()}, {"reason", reason}});
    live_.reset();
}

void RingMacDevice::cancelRouteTimer() {
    if (!routeTimer_) return;
    routeTimer_->cancel();
    // A tick may hold the last reference: the group goes on the strand, never under its own child.
    asio::post(strand(), [timer = std::move(routeTimer_)] {});
}

}  // namespace lumorra::ring
