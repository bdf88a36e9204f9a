// The coordinator's synchronous commands: binding to an account, the snapshot's page, scanning and
// connecting, retrieval and replay of recordings, and the desktop drafts' transcripts and insertions.
// Every check of a command comes before its first effect.

#include "ring/device/RingMacDevice.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Text.h"
#include "ring/protocol/RingCommands.h"
#include "ring/protocol/RingIdentity.h"
#include "ring/protocol/RingSlotOverview.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace lumorra::ring {

namespace {

// Carries out the shell's commands: each is a name with JSON parameters, and the answer is encoded
// JSON, mostly the whole snapshot. The account is checked before any command other than configure,
// which sets the account itself, and a refusal leaves as a RingFailure with a short code. Commands
// that talk to the ring return at once, and what the ring answers shows up later through events
// and published snapshots. A recording's draft moves through phases kept in the store: a
// transcript makes it ready, preparing makes it inserting, and finishing makes it inserted, ready
// again or uncertain. Each phase change is stored before it is published or returned.
constexpr std::string_view kInstallationKey = "ring_q2.mac.installation";
constexpr std::int64_t kLargestOffset = 1000000;
// Counted in bytes of UTF-8, not in characters, so text with accents or emoji reaches the limit
// sooner.
constexpr std::size_t kLongestTranscript = 16384;
// 380 ms of 16 kHz 16-bit mono PCM.
constexpr std::size_t kReplaySlice = 12160;

// A missing value, a value that is not a string and a malformed UUID all give nullopt, so a caller
// that must tell them apart has to look at the raw value too. The lower-case form lets configure
// compare identifiers as plain text.
std::optional<std::string> lowerUuid(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto parsed = core::Uuid::fromText(value->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return parsed->lowerText();
}

// The pointer leads into params and is valid no longer than params is. A key that holds JSON null
// gives a pointer to that null, not nullptr.
const nlohmann::json* member(const nlohmann::json& params, const char* key) {
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// Strict on purpose of type: a missing key, 0, 1 or "true" is refused rather than read as a
// boolean.
bool boolean(const nlohmann::json& params, const char* key) {
    const auto* value = member(params, key);
    if (!value || !value->is_boolean()) throw RingFailure("ring_invalid");
    return value->get<bool>();
}

// Trimmed not empty, within the size, and no control character but tab and line feed.
bool acceptableTranscript(const std::string& text) {
    if (core::trimmedWhiteSpaceByCodePoint(text).empty() || text.size() > kLongestTranscript) return false;
    for (const char c : text) {
        // Bytes of multi-byte characters are 0x80 or more; as a signed char they would be negative
        // and would pass for control characters in the test below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n') return false;
    }
    return true;
}

}  // namespace

std::string RingMacDevice::execute(const std::string& name, const nlohmann::json& params) {
    // Has to come before requireAccount, because this command is what binds the account in the
    // first place.
    if (name == "configure") return configure(params);
    requireAccount(params);
    if (name == "status") return status(params);
    if (name == "record") return record(params);
    if (name == "scan") return scan(params);
    if (name == "connect") return connect(params);
    if (name == "disconnect") {
        revoke();
        publish();
        return encoded(snapshot());
    }
    if (name == "retrieve") return retrieve(params);
    if (name == "replay") return replay(params);
    if (name == "transcript") return transcript(params);
    if (name == "prepareInsertion") return prepareInsertion(params);
    if (name == "finishInsertion") return finishInsertion(params);
    if (name == "recoverInsertion") return recoverInsertion(params);
    if (name == "deliveryFailed") return deliveryFailed(params);
    if (name == "delete") return deleteRecording(params);
    if (name == "hapticTest") return hapticTest();
    throw RingFailure("ring_invalid");
}

// Binds the coordinator to an account and installation, or unbinds it when the account is missing
// or null. Called again with the same pair it keeps the session and just publishes, so the caller
// may repeat it.
std::string RingMacDevice::configure(const nlohmann::json& params) {
    const auto* accountValue = member(params, "account");
    const std::optional<std::string> account = lowerUuid(accountValue);

    std::optional<std::string> installation;
    const auto* given = member(params, "installation");
    // A string given by the caller is final: if it is malformed, the stored identifier is not used
    // in its place, and the check below refuses the binding.
    if (given && given->is_string()) {
        installation = lowerUuid(given);
    } else {
        const auto stored = defaultString(std::string(kInstallationKey));
        if (stored) {
            // Wrapped as a JSON value so that the stored text goes through the same validation as
            // a parameter. A damaged entry then counts as none.
            const nlohmann::json text = *stored;
            installation = lowerUuid(&text);
        }
        // Drawn only for a binding with an account, so unbinding does not create an identifier.
        if (!installation && account) installation = core::Uuid::random(random_).lowerText();
    }

    // Separates unbinding from a bad account, since both leave account empty. Null passes here and
    // unbinds; "abc" also parses to nullopt but is not null, so it throws and the current binding
    // stays.
    if (accountValue && !accountValue->is_null() && (!account || !installation)) throw RingFailure("ring_invalid");

    if (account && installation && defaults_) {
        try {
            defaults_->setString(std::string(kInstallationKey), *installation);
        } catch (const std::exception&) {
            // A domain that cannot be written draws a new installation next time; the binding holds.
        }
    }

    // Everything that belonged to the old binding is dropped here. revoke is called while account_
    // and installation_ still name that binding, and the new values are set after it.
    if (account != account_ || installation != installation_) {
        revoke();
        migration_ = RingMigrationState{};
        migrationToken_ = freshUuid();
        diagnostics_.reset();
        statusHardware_.reset();
        battery_.reset();
        charging_ = false;
        slots_ = RingSlotSession{};
        account_ = account;
        installation_ = installation;
        // The new epoch makes authorisation attempts begun under the old binding stale, so a late
        // answer to one of them fails with ring_stale instead of authorising the new account.
        epoch_ = freshUuid();
        found_.clear();
        recordsOffset_ = 0;
        if (account_) {
            // Preloads the slot overview of the ring remembered for this account, so the snapshot
            // can show it before a ring is connected.
            const auto hardware = defaultString(knownKey("hardware"));
            if (hardware) {
                if (const auto stored = defaults_->data(knownKey("slots." + *hardware))) {
                    try {
                        const auto value = core::parseStrictJson(
                            std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
                        auto overview = RingSlotOverview::fromJson(core::JsonReader(value));
                        // A stored overview tells what the slots once were, not what they are now,
                        // so it is marked as not fresh whatever was saved.
                        overview.fresh = false;
                        slots_.value = std::move(overview);
                        statusHardware_ = *hardware;
                    } catch (const std::exception&) {
                        // An unreadable entry costs the preloaded slots and nothing else: the
                        // binding goes on with an empty slot session.
                        slots_ = RingSlotSession{};
                    }
                }
            }
            // An insertion under way when the previous binding ended is no longer trusted.
            for (const auto& meta : store_.all(*account_)) {
                if (!meta.desktopDraft || meta.desktopDraft->phase != RingDraftPhase::inserting) continue;
                // The text is kept and only the phase changes. A late finishInsertion is then
                // refused, as it needs the inserting phase, and recoverInsertion can make the
                // draft ready again.
                RingDesktopDraft draft = *meta.desktopDraft;
                draft.phase = std::string(RingDraftPhase::uncertain);
                store_.saveDesktopDraft(*account_, meta.id, draft);
            }
        }
    }
    publish();
    return encoded(snapshot());
}

// Returns the snapshot and, given a whole number as offset, first moves the start of the records
// page. The offset is kept for later snapshots. An offset that is not a number or has a fraction
// is ignored, while a whole number out of range throws.
std::string RingMacDevice::status(const nlohmann::json& params) {
    if (const auto* offset = member(params, "offset"); offset && offset->is_number()) {
        bool integral = offset->is_number_integer();
        double value = 0;
        // Unsigned values are tested before any conversion, so a number beyond the signed 64-bit
        // range is refused instead of wrapping round.
        if (offset->is_number_unsigned()) {
            if (offset->get<std::uint64_t>() > static_cast<std::uint64_t>(kLargestOffset)) throw RingFailure("ring_invalid");
            value = static_cast<double>(offset->get<std::uint64_t>());
        } else if (integral) {
            value = static_cast<double>(offset->get<std::int64_t>());
        } else {
            value = offset->get<double>();
            // A floating-point 20.0 counts as 20. With 20.5 the value is not integral and the
            // previous offset stays.
            integral = std::isfinite(value) && std::floor(value) == value;
        }
        if (integral) {
            if (value < 0 || value > static_cast<double>(kLargestOffset)) throw RingFailure("ring_invalid");
            recordsOffset_ = static_cast<std::int64_t>(value);
        }
    }
    return encoded(snapshot());
}

std::string RingMacDevice::record(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    const auto meta = store_.meta(*account_, recording);
    // An unknown recording, one no longer pending and one still without a transcript get the same
    // failure.
    if (!meta || meta->state != "pending" || !meta->desktopDraft) throw RingFailure("ring_record_unavailable");
    return encoded({{"id", recording.hex()}, {"phase", meta->desktopDraft->phase}, {"text", meta->desktopDraft->text}});
}

std::string RingMacDevice::scan(const nlohmann::json& params) {
    const bool enabled = boolean(params, "enabled");
    // Cleared when a scan starts but not when it stops, so the rings found can still be chosen
    // afterwards.
    if (enabled) found_.clear();
    scanning_ = enabled;
    ports_->scan(enabled);
    publish();
    return encoded(snapshot());
}

// Starts a connection and returns with the state "connecting"; the proof follows later in
// authorize. A connection the user did not choose may go only to the remembered ring.
std::string RingMacDevice::connect(const nlohmann::json& params) {
    const auto* peripheralValue = member(params, "peripheral");
    const auto peripheral = peripheralValue && peripheralValue->is_string()
                                ? core::Uuid::fromText(peripheralValue->get_ref<const std::string&>())
                                : std::nullopt;
    if (!peripheral) throw RingFailure("ring_invalid");
    const bool chosen = boolean(params, "explicit");
    if (!chosen) {
        const auto known = defaultString(knownKey("peripheral"));
        // Compared as upper-case text because authorizationDone stores the peripheral in that
        // form.
        if (!known || *known != peripheral->upperText()) throw RingFailure("ring_unknown");
    }
    std::optional<std::string> code;
    if (const auto* value = member(params, "migrationCode"); value && value->is_string()) code = value->get<std::string>();
    const auto* recoveryValue = member(params, "recovery");
    // Unlike "explicit", this key is optional: missing or not a boolean, it counts as false.
    const bool recovery = recoveryValue && recoveryValue->is_boolean() && recoveryValue->get<bool>();
    if (code && !RingProtocol::migrationCode(*code)) throw RingFailure("ring_invalid");
    // A migration code and recovery exclude each other, and either one needs the user's explicit
    // choice.
    if ((code && recovery) || ((code || recovery) && !chosen)) throw RingFailure("ring_invalid");

    // Called before the fields of the new attempt are set, so that nothing it resets can undo
    // them.
    revoke();
    repairCode_ = code;
    recoveryRequested_ = recovery;
    recoveryReady_ = false;
    if (code || recovery) {
        migrationToken_ = freshUuid();
        migration_ = RingMigrationState{std::string(RingMigrationPhase::connecting), std::nullopt, std::nullopt,
                                        std::nullopt};
    }
    // Kept for authorize, which demands it for binding and for recovery. authorizationDone clears
    // it on success.
    explicit_ = chosen;
    target_ = *peripheral;
    state_ = "connecting";
    ports_->connect(*peripheral);
    publish();
    return encoded(snapshot());
}

// Asks the ring for a recording and tells it which ranges the store already holds, without
// waiting. The audio comes in later as chunks through received.
std::string RingMacDevice::retrieve(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    if (!authorized_) throw RingFailure("ring_disconnected");
    send(RingProtocol::retrieve(recording));
    sendHave(recording);
    return encoded(snapshot());
}

std::string RingMacDevice::replay(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    // Replay uses the same begin, audio and end events as the live stream, so it is refused while
    // one runs.
    if (live_) throw RingFailure("ring_record_unavailable");
    const auto meta = store_.meta(*account_, recording);
    // Needs a confirmed recording; complete then has to return its bytes as well.
    if (!meta || meta->state != "pending" || !meta->ackedAt) throw RingFailure("ring_record_unavailable");
    const auto bytes = store_.complete(*account_, recording);
    if (!bytes) throw RingFailure("ring_record_unavailable");

    // Decoded whole before anything is emitted, so that a decoder error leaves no half replay.
    RingMacAudio decoder;
    const std::vector<std::uint8_t> pcm = decoder.append(std::span<const std::uint8_t>(*bytes));
    decoder.finish();

    const std::string hex = recording.hex();
    emit("begin", {{"id", hex}, {"live", false}});
    std::int64_t sequence = 0;
    // 30,000 bytes of PCM go out as slices of 12,160, 12,160 and 5,680 bytes with sequence 0, 1
    // and 2. Empty PCM gives a begin and an end with no audio between.
    for (std::size_t at = 0; at < pcm.size(); at += kReplaySlice) {
        const auto slice = std::span<const std::uint8_t>(pcm).subspan(at, std::min(kReplaySlice, pcm.size() - at));
        emit("audio", {{"id", hex}, {"sequence", sequence++}, {"pcmBase64", core::base64Encode(slice)}});
    }
    emit("end", {{"id", hex}, {"live", false}});
    return encoded(snapshot());
}

std::string RingMacDevice::transcript(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    const auto* text = member(params, "text");
    if (!text || !text->is_string() || !acceptableTranscript(text->get_ref<const std::string&>()))
        throw RingFailure("ring_invalid");
    const auto meta = store_.meta(*account_, recording);
    // A first transcript or one replacing a ready draft is accepted. In the other phases the text
    // may already have been handed out for insertion, so it must not change.
    if (!meta || (meta->desktopDraft && meta->desktopDraft->phase != RingDraftPhase::ready))
        throw RingFailure("ring_invalid");
    saveDraft(recording, {std::string(RingDraftPhase::ready), text->get<std::string>(), std::nullopt});
    publish();
    return encoded(snapshot());
}

// The gate for the phase changes: it returns copies if the draft is in the expected phase and
// otherwise throws the caller's failure code. Changes to the copies count only once saveDraft has
// stored them.
std::pair<RingRecordStore::Meta, RingDesktopDraft> RingMacDevice::draftIn(const RecordingID& recording,
                                                                         std::string_view phase, const char* failure) {
    auto meta = store_.meta(*account_, recording);
    if (!meta || !meta->desktopDraft || meta->desktopDraft->phase != phase) throw RingFailure(failure);
    RingDesktopDraft draft = *meta->desktopDraft;
    return {std::move(*meta), std::move(draft)};
}

// Turns a failed write into an exception, so callers stop before they publish or report a phase
// the store does not hold.
void RingMacDevice::saveDraft(const RecordingID& recording, const RingDesktopDraft& draft) {
    if (!store_.saveDesktopDraft(*account_, recording, draft)) throw RingFailure("ring_storage");
}

// Moves a ready draft to inserting and hands out its text with a new placement, which
// finishInsertion must get back. The phase is stored before the text leaves, so a second call
// finds no ready draft and the text is not handed out twice.
std::string RingMacDevice::prepareInsertion(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    auto [meta, draft] = draftIn(recording, RingDraftPhase::ready, "ring_not_ready");
    draft.phase = std::string(RingDraftPhase::inserting);
    draft.placement = freshUuid();
    saveDraft(recording, draft);
    publish();
    return encoded({{"placement", draft.placement->upperText()}, {"text", draft.text}});
}

std::string RingMacDevice::finishInsertion(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    auto [meta, draft] = draftIn(recording, RingDraftPhase::inserting, "ring_stale");
    const auto* placement = member(params, "placement");
    // Compared as exact text: the same UUID in lower case is refused. A placement from an earlier
    // preparation fails too, since each preparation draws a new one.
    if (!placement || !placement->is_string() || !draft.placement ||
        placement->get_ref<const std::string&>() != draft.placement->upperText())
        throw RingFailure("ring_stale");
    const auto* outcomeValue = member(params, "outcome");
    const std::string outcome = outcomeValue && outcomeValue->is_string() ? outcomeValue->get<std::string>() : "";
    if (outcome != RingDraftPhase::inserted && outcome != "unchanged" && outcome != RingDraftPhase::uncertain)
        throw RingFailure("ring_stale");
    // "unchanged" means nothing was inserted, so the draft becomes ready and can be prepared
    // again. The other two outcomes are stored as the phase themselves.
    draft.phase = outcome == "unchanged" ? std::string(RingDraftPhase::ready) : outcome;
    draft.placement.reset();
    saveDraft(recording, draft);
    // An uncertain outcome is reported to the ring as a failure, like an unchanged one.
    reportDelivery(recording, outcome == RingDraftPhase::inserted);
    publish();
    return encoded(snapshot());
}

// The way back from uncertain: the draft becomes ready and its old placement is dropped, so a new
// insertion starts with a new one.
std::string RingMacDevice::recoverInsertion(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    auto [meta, draft] = draftIn(recording, RingDraftPhase::uncertain, "ring_not_ready");
    draft.phase = std::string(RingDraftPhase::ready);
    draft.placement.reset();
    saveDraft(recording, draft);
    publish();
    return encoded(snapshot());
}

std::string RingMacDevice::deliveryFailed(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    if (startedID_ && *startedID_ == recording) {
        // Remembered because reportDelivery sends nothing until the recording is confirmed in the
        // store; finish then makes up for it. For a recording other than the one started last, the
        // command has no effect.
        deliveryFailed_ = true;
        reportDelivery(recording, false);
    }
    return encoded(snapshot());
}

std::string RingMacDevice::deleteRecording(const nlohmann::json& params) {
    const RecordingID recording = id(params);
    // Chunks of a live recording are still coming in, and an insertion under way still needs its
    // draft for finishInsertion, so both block deletion.
    if (streaming(recording)) throw RingFailure("ring_storage");
    const auto meta = store_.meta(*account_, recording);
    if (meta && meta->desktopDraft && meta->desktopDraft->phase == RingDraftPhase::inserting)
        throw RingFailure("ring_storage");
    if (!store_.deleteUserCopy(*account_, recording)) throw RingFailure("ring_storage");
    publish();
    return encoded(snapshot());
}

std::string RingMacDevice::hapticTest() {
    if (!authorized_) throw RingFailure("ring_disconnected");
    send(RingProtocol::hapticTest());
    return encoded(snapshot());
}

}  // namespace lumorra::ring
