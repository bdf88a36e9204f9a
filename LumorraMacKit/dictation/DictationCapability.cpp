/*
 * Turns hotkey input into hold events, records one take at a time, streams its audio and inserts
 * the finished text, leaving receipts for undoing or learning from it. The usual order is
 * configure, start, stop, resolveTarget and insert, then revert or learn. Each start and shutdown
 * raises generation_, so late audio, the take's time limit and resumed coroutines can tell that
 * their take is over. The state has no lock; captured audio is posted to the main executor before
 * it touches any.
 */
#include "dictation/DictationCapability.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/server/NativeFailure.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace lumorra::mackit {

namespace asio = core::asio;
using Object = NativeJSON::Object;
using D = MacDictationHoldDetector;

namespace {

const std::string invalidCode = "dictation_invalid";

[[noreturn]] void fail(const std::string& code) {
    throw NativeFailure(code);
}

// Null means the key is absent. Parameters that are not an object fail here, so callers can treat
// null as left out.
const NativeJSON* member(const NativeJSON& params, std::string_view key) {
    const auto* object = params.objectValue();
    if (object == nullptr) fail(invalidCode);
    return params.find(key);
}

// A value that is present but not a boolean fails the request; it does not count as left out.
std::optional<bool> optionalBool(const NativeJSON& params, std::string_view key) {
    const NativeJSON* value = member(params, key);
    if (value == nullptr) return std::nullopt;
    const auto flag = value->boolValue();
    if (!flag) fail(invalidCode);
    return flag;
}

}  // namespace

// The object must be owned by a shared pointer, because its callbacks use weak_from_this and start
// uses shared_from_this.
std::shared_ptr<DictationCapability> DictationCapability::make(Ports ports, asio::any_io_executor main,
                                                               core::Random& random) {
    return std::shared_ptr<DictationCapability>(new DictationCapability(std::move(ports), std::move(main), random));
}

DictationCapability::DictationCapability(Ports ports, asio::any_io_executor main, core::Random& random)
    : ports_(std::move(ports)), main_(std::move(main)), random_(random) {
    const auto stored = ports_.defaults.string(std::string(hotkeyKey));
    // A stored name that gives no hotkey falls back to fn.
    detector_.hotkey = dictationHotkeyFromText(stored.value_or("")).value_or(MacDictationHotkey::fn);
}

// The text is parsed and returned in lower case, so ids that differ only in letter case compare
// equal. Ids made here are lower case too.
std::string DictationCapability::uuid(const NativeJSON& params, std::string_view key) {
    const NativeJSON* value = member(params, key);
    const std::string* text = value == nullptr ? nullptr : value->stringValue();
    if (text == nullptr) fail(invalidCode);
    const auto parsed = core::Uuid::fromText(*text);
    if (!parsed) fail(invalidCode);
    return parsed->lowerText();
}

std::string DictationCapability::boundedText(const NativeJSON& params, std::string_view key) {
    const NativeJSON* value = member(params, key);
    const std::string* text = value == nullptr ? nullptr : value->stringValue();
    // The limit counts bytes, not characters: 16,384 bytes pass and one more fails.
    if (text == nullptr || text->empty() || text->size() > 16'384) fail(invalidCode);
    return *text;
}

// Polish and sounds count as on until a choice has been stored.
NativeJSON DictationCapability::status() const {
    const Permissions permissions = ports_.permissions();
    return Object{
        {"accessibility", permissions.accessibility},
        {"enabled", enabled_},
        {"hotkey", toText(detector_.hotkey)},
        {"microphone", permissions.microphone},
        {"polish", ports_.defaults.boolean(std::string(polishKey)).value_or(true)},
        {"sounds", ports_.defaults.boolean(std::string(soundsKey)).value_or(true)},
    };
}

NativeJSON DictationCapability::configure(const NativeJSON& params, NativeEvents events) {
    // Everything is checked before anything is written.
    const auto enable = optionalBool(params, "enabled");
    if (!enable) fail(invalidCode);
    std::optional<MacDictationHotkey> hotkey;
    if (const NativeJSON* value = member(params, "hotkey")) {
        const std::string* name = value->stringValue();
        if (name != nullptr) hotkey = dictationHotkeyFromText(*name);
        if (!hotkey) fail(invalidCode);
    }
    const auto polish = optionalBool(params, "polish");
    const auto sounds = optionalBool(params, "sounds");

    if (hotkey) {
        ports_.defaults.setString(std::string(hotkeyKey), std::string(toText(*hotkey)));
        // Only a changed hotkey resets the detector, so sending the same one again does not
        // disturb a hold. The pending tick was meant for the old detector and goes with it.
        if (*hotkey != detector_.hotkey) {
            detector_ = MacDictationHoldDetector{*hotkey, D::Idle{}};
            callAndClear(cancelTick_);
        }
    }
    if (polish) ports_.defaults.setBoolean(std::string(polishKey), *polish);
    if (sounds) ports_.defaults.setBoolean(std::string(soundsKey), *sounds);
    events_ = std::move(events);

    // The settings above are stored even when the call switches dictation off.
    if (!*enable) {
        shutdown();
    } else if (!enabled_) {
        // A repeated enable skips this branch, so a second monitor is not registered.
        enabled_ = true;
        std::weak_ptr<DictationCapability> weak = weak_from_this();
        // The weak pointer keeps the monitor from holding the capability alive; once it is gone,
        // input gets false.
        removeMonitor_ = ports_.monitor([weak](const D::Input& input) {
            const auto self = weak.lock();
            return self ? self->handle(input) : false;
        });
    }
    return status();
}

bool DictationCapability::handle(const D::Input& input) {
    if (!enabled_) return false;
    if (const auto* key = std::get_if<D::KeyDown>(&input)) {
        // A stop without cancel leaves take_ in place. Until it is replaced or dropped, a key
        // other than the globe key sends an interrupt, with the take's id where a hold's id
        // usually stands.
        if (key->keyCode != D::globeKeyCode && take_ && take_->stopped) emitHold("interrupt", take_->id);
    }
    if (const auto* change = std::get_if<D::FlagsChanged>(&input)) {
        if ((change->flags & MacModifierFlags::fn) == 0) ports_.releaseFn();
    }
    const D::Output output = detector_.step(input);
    if (const auto* wait = std::get_if<D::WaitUntil>(&output)) {
        // At most one tick is pending, so the old one goes before the next is set. With a wait
        // until 10.5 at time 10.0 the delay is 0.5; a moment already past gives 0.
        callAndClear(cancelTick_);
        std::weak_ptr<DictationCapability> weak = weak_from_this();
        cancelTick_ = ports_.schedule(std::max(wait->at - ports_.now(), 0.0), [weak] {
            // The tick passes through handle like other input, so enabled_ is checked again and
            // the step may begin a hold.
            if (const auto self = weak.lock()) self->handle(D::Tick{self->ports_.now()});
        });
        return false;
    }
    if (std::holds_alternative<D::Begin>(output)) {
        holdId_ = core::Uuid::random(random_).lowerText();
        if (detector_.hotkey == MacDictationHotkey::fn) ports_.armFn();
        emitHold("begin", *holdId_);
        return false;
    }
    const bool cancelled = std::holds_alternative<D::Cancel>(output);
    if (cancelled || std::holds_alternative<D::End>(output)) {
        // A cancel or end without a begun hold sends nothing.
        if (holdId_) emitHold(cancelled ? "cancel" : "end", *holdId_);
        holdId_.reset();
    }
    // Only a cancel gives the monitor true; begin, end and waiting all give false.
    return cancelled;
}

asio::awaitable<NativeJSON> DictationCapability::start(NativeJSON params, NativeEvents events) {
    const std::string id = uuid(params, "takeId");
    if (!enabled_) fail("dictation_disabled");
    // A stop can arrive before its start. The id is then already in the list, and the late start
    // answers without recording. Repeating the start of the present take changes nothing either.
    const bool seen = std::find(stoppedTakes_.begin(), stoppedTakes_.end(), id) != stoppedTakes_.end();
    if (seen || (take_ && take_->id == id)) co_return NativeJSON{};

    // The earlier take is ended first: its capture and time limit stop, and the raised generation
    // makes its late callbacks miss.
    ports_.stop();
    callAndClear(cancelCap_);
    const std::int64_t expected = ++generation_;
    take_ = Take{id, expected};
    targets_.clear();
    events_ = std::move(events);
    pruneReceipts();

    // Anything awaited may outlive this capability's last owner: the coroutine holds it.
    const auto self = shared_from_this();
    const Permissions permissions = ports_.permissions();
    if (permissions.microphone == "notDetermined") {
        const auto request = ports_.requestMicrophone;
        const bool granted = co_await request();
        // While the question was open the take may have been stopped or replaced, or dictation
        // switched off.
        if (!current(id, expected)) co_return NativeJSON{};
        if (!granted) {
            // Marking the take stopped keeps audio and the limit away from it, while a repeated
            // start still finds its id.
            take_->stopped = true;
            fail("dictation_microphoneDenied");
        }
    } else if (permissions.microphone != "authorized") {
        take_->stopped = true;
        fail("dictation_microphoneDenied");
    }

    // The capture callback and the timer get a weak pointer, as a strong one stored in a port
    // would keep the capability alive.
    std::weak_ptr<DictationCapability> weak = self;
    auto main = main_;
    bool prepared = true;
    try {
        // The span does not own its bytes, so they are copied before they cross to the main
        // context.
        ports_.prepare([weak, main, id, expected](std::span<const std::uint8_t> pcm, float level) {
            // Posts from the one capture thread run on the main context in the order delivered.
            asio::post(main, [weak, id, expected, level, bytes = std::vector<std::uint8_t>(pcm.begin(), pcm.end())] {
                if (const auto capability = weak.lock()) capability->audio(bytes, level, id, expected);
            });
        });
    } catch (const std::exception&) {
        prepared = false;
    }
    if (!prepared) {
        // The port is stopped only for the present take, so that a newer one is not cut off.
        if (current(id, expected)) {
            ports_.stop();
            take_->stopped = true;
        }
        fail("dictation_microphoneUnavailable");
    }

    const auto playStart = ports_.playStart;
    co_await playStart();
    // A stop or another start can run during the await, so the take is checked again before
    // capture begins.
    if (!current(id, expected)) co_return NativeJSON{};

    bool started = true;
    try {
        ports_.start();
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        if (current(id, expected)) {
            ports_.stop();
            take_->stopped = true;
        }
        fail("dictation_microphoneUnavailable");
    }
    // Set only once capture runs, so stop plays no cue for a take that never began recording.
    take_->started = true;
    cancelCap_ = ports_.schedule(takeCapSeconds, [weak, id, expected] {
        if (const auto capability = weak.lock()) capability->limit(id, expected);
    });
    co_return NativeJSON{};
}

NativeJSON DictationCapability::stop(const NativeJSON& params) {
    const std::string id = uuid(params, "takeId");
    const bool cancel = optionalBool(params, "cancel").value_or(false);
    if (std::find(stoppedTakes_.begin(), stoppedTakes_.end(), id) == stoppedTakes_.end()) {
        // The id is noted even when no such take is known, which is what start looks for. The
        // oldest goes once the list is over its size.
        stoppedTakes_.push_back(id);
        if (stoppedTakes_.size() > stoppedTakesKept) stoppedTakes_.pop_front();
    }
    if (!take_ || take_->id != id) return NativeJSON{};
    // The limit may have stopped the take already; then capture is not stopped again and no cue is
    // played.
    if (!take_->stopped) {
        ports_.stop();
        if (take_->started) ports_.cue(cancel ? "cancel" : "stop");
        take_->stopped = true;
    }
    callAndClear(cancelCap_);
    // A cancel drops the take and its target, so nothing can be inserted any more. A plain stop
    // keeps both for the text still to come.
    if (cancel) {
        targets_.clear();
        take_.reset();
    }
    return NativeJSON{};
}

NativeJSON DictationCapability::cue(const NativeJSON& params) {
    if (!enabled_) fail("dictation_disabled");
    const NativeJSON* value = member(params, "cue");
    const std::string* name = value == nullptr ? nullptr : value->stringValue();
    if (name == nullptr || (*name != "inserted" && *name != "stop" && *name != "cancel")) fail(invalidCode);
    ports_.cue(*name);
    return NativeJSON{};
}

NativeJSON DictationCapability::resolveTarget(const NativeJSON& params) {
    const std::string takeId = uuid(params, "takeId");
    // A stopped take is still accepted here. Passing the present generation leaves the enabled
    // flag and the take id as the real tests.
    if (!holds(takeId, generation_)) fail("dictation_take_stale");
    ExternalTarget resolved = ports_.resolve();
    const std::string id = core::Uuid::random(random_).lowerText();
    // Copied before the target is moved into the map, as the answer needs it afterwards.
    std::string category = resolved.category;
    // Only the newest target counts; an id given out earlier becomes stale.
    targets_.clear();
    targets_.emplace(id, Target{takeId, generation_, std::move(resolved)});
    return Object{{"category", std::move(category)}, {"surface", targetSurface}, {"targetId", id}};
}

asio::awaitable<NativeJSON> DictationCapability::insert(NativeJSON params) {
    const std::string takeId = uuid(params, "takeId");
    const std::string targetId = uuid(params, "targetId");
    const std::string text = boundedText(params, "text");
    if (!holds(takeId, generation_)) fail("dictation_take_stale");
    // Taking the entry out makes a target good for one insert. A second try with the same id fails
    // as stale, even if the first did not succeed.
    auto entry = targets_.extract(targetId);
    if (entry.empty() || entry.mapped().takeId != takeId || entry.mapped().generation != generation_) {
        fail("dictation_target_stale");
    }
    const Target target = std::move(entry.mapped());

    // Only a weak hold across the write, so a capability dropped meanwhile stops it early.
    const std::weak_ptr<DictationCapability> weak = weak_from_this();
    const std::int64_t expected = target.generation;
    // Handed to the write so it can ask, while under way, whether the take still holds.
    const std::function<bool()> isCurrent = [weak, takeId, expected] {
        const auto self = weak.lock();
        return self != nullptr && self->holds(takeId, expected);
    };
    const auto write = target.value.insert;
    const Insertion insertion = co_await write(text, isCurrent);
    // `this` may be gone: touch nothing before the check.
    if (!isCurrent()) fail("dictation_take_stale");

    pruneReceipts();
    // Expired receipts went first; if the map is still full, the oldest makes room, so the count
    // stays within receiptsKept.
    if (receipts_.size() >= receiptsKept) {
        const auto oldest = std::min_element(receipts_.begin(), receipts_.end(), [](const auto& a, const auto& b) {
            return a.second.insertedAt < b.second.insertedAt;
        });
        receipts_.erase(oldest);
    }
    const std::string receiptId = core::Uuid::random(random_).lowerText();
    receipts_.emplace(receiptId, Receipt{ports_.now(), insertion});
    co_return NativeJSON(Object{
        {"canLearn", insertion.canLearn}, {"canRevert", insertion.canRevert}, {"receiptId", receiptId}});
}

asio::awaitable<NativeJSON> DictationCapability::revert(NativeJSON params) {
    const std::string receiptId = uuid(params, "receiptId");
    const std::string original = boundedText(params, "original");
    const NativeJSON notReverted = Object{{"reverted", false}};
    if (!enabled_) co_return notReverted;
    // The receipt is used up by this call, even when it turns out too old or cannot be reverted,
    // and learn will not find it either.
    auto entry = receipts_.extract(receiptId);
    if (entry.empty()) co_return notReverted;
    const Receipt receipt = std::move(entry.mapped());
    const double age = ports_.now() - receipt.insertedAt;
    // A negative age means the clock reads earlier than at the insert, and is refused like one
    // that is too old.
    if (!receipt.value.canRevert || !receipt.value.revert || age < 0 || age > revertWindowSeconds) {
        co_return notReverted;
    }
    const auto undo = receipt.value.revert;
    const bool reverted = co_await undo(original);
    co_return NativeJSON(Object{{"reverted", reverted}});
}

NativeJSON DictationCapability::learn(const NativeJSON& params) {
    const std::string receiptId = uuid(params, "receiptId");
    const NativeJSON nothing = Object{{"term", NativeJSON{}}};
    if (!enabled_) return nothing;
    const auto found = receipts_.find(receiptId);
    if (found == receipts_.end()) return nothing;
    const double age = ports_.now() - found->second.insertedAt;
    // Too early: the user may still be correcting, so the caller can ask again.
    if (age < learnFromSeconds) return nothing;
    const Insertion insertion = std::move(found->second.value);
    // From here the receipt is gone whatever the outcome, so a later revert with it answers false.
    receipts_.erase(found);
    if (age > receiptLifetimeSeconds || !insertion.canLearn || !insertion.learn) return nothing;
    const auto term = insertion.learn();
    if (!term) return nothing;
    return Object{{"term", *term}};
}

void DictationCapability::audio(std::span<const std::uint8_t> pcm, float level, const std::string& id,
                                std::int64_t expected) {
    if (!current(id, expected)) return;
    // Never below zero, as the value is converted to an unsigned size next.
    const std::int64_t room = std::max<std::int64_t>(0, takeByteLimit - take_->bytes);
    std::size_t allowed = std::min<std::size_t>(pcm.size(), static_cast<std::size_t>(room));
    if (allowed < 2) return;
    // With enough room, 7 bytes send 6 and drop the last; a single byte has already returned
    // above.
    allowed -= allowed % 2;  // whole 16-bit samples only
    // An infinite level or one that is not a number is sent as 0, because clamp does not repair
    // the latter.
    const double sent = std::isfinite(level) ? std::clamp(static_cast<double>(level), 0.0, 1.0) : 0.0;
    for (std::size_t offset = 0; offset < allowed; offset += audioEventBytes) {
        const auto slice = pcm.subspan(offset, std::min(audioEventBytes, allowed - offset));
        if (events_) {
            emit("dictation.audio", Object{{"level", sent},
                                           {"pcmBase64", core::base64Encode(slice)},
                                           {"sequence", take_->sequence},
                                           {"takeId", id}});
        }
        // Sequence and byte count advance even when there is no receiver, so the size limit still
        // holds.
        ++take_->sequence;
        take_->bytes += static_cast<std::int64_t>(slice.size());
    }
    if (take_->bytes >= takeByteLimit) limit(id, expected);
}

void DictationCapability::limit(const std::string& id, std::int64_t expected) {
    // The timer and the byte count both lead here, and the one that comes second finds the take
    // stopped. The take itself stays, so its text can still be inserted.
    if (!take_ || take_->id != id || generation_ != expected || take_->stopped) return;
    ports_.stop();
    take_->stopped = true;
    callAndClear(cancelCap_);
    emit("dictation.capture", Object{{"reason", "limit"}, {"state", "stopped"}, {"takeId", id}});
}

void DictationCapability::pruneReceipts() {
    const double now = ports_.now();
    // A receipt exactly as old as its lifetime is kept, which matches the test in learn.
    std::erase_if(receipts_, [now](const auto& entry) {
        return now - entry.second.insertedAt > receiptLifetimeSeconds;
    });
}

void DictationCapability::shutdown() {
    // The flag and the generation change before the ports are called, so a callback from one of
    // them finds dictation off. The hotkey and the stored settings stay, and configure can enable
    // it again.
    enabled_ = false;
    ++generation_;
    callAndClear(removeMonitor_);
    callAndClear(cancelTick_);
    callAndClear(cancelCap_);
    ports_.stop();
    ports_.releaseFn();
    take_.reset();
    holdId_.reset();
    detector_.state = D::Idle{};
    stoppedTakes_.clear();
    targets_.clear();
    receipts_.clear();
}

// True while the take may still record.
bool DictationCapability::current(const std::string& id, std::int64_t expected) const {
    return enabled_ && generation_ == expected && take_ && take_->id == id && !take_->stopped;
}

// Unlike current, this accepts a stopped take, since the text is resolved and inserted after
// recording ends.
bool DictationCapability::holds(const std::string& takeId, std::int64_t expected) const {
    return enabled_ && generation_ == expected && take_ && take_->id == takeId;
}

void DictationCapability::emit(std::string_view name, NativeJSON data) const {
    if (events_ && events_->emit) events_->emit(name, data);
}

void DictationCapability::emitHold(std::string_view phase, const std::string& id) const {
    emit("dictation.hold", Object{{"holdId", id}, {"phase", phase}});
}

void DictationCapability::callAndClear(std::function<void()>& operation) {
    if (!operation) return;
    // The member is emptied before the call, so an operation that leads back here does not run
    // twice, and the local copy keeps it alive until it returns.
    const auto call = std::exchange(operation, nullptr);
    call();
}

}  // namespace lumorra::mackit
