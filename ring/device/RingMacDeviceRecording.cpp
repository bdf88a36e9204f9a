// The ring's recordings: the events and audio chunks of an authorised session, stored chunk by chunk,
// streamed live to the UI shell while the ring records, confirmed with `ack` once the store holds the
// whole recording, and the delivery result of the recording the ring made last.

#include "ring/device/RingMacDevice.h"

#include "LumorraCore/text/Base64.h"
#include "ring/protocol/RingCommands.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace lumorra::ring {

namespace {

// Takes the events and audio chunks of the authorised session, puts them in the store and, beside
// that, feeds a live stream to the shell. Chunks, seals and manifest items may complete a
// recording in different orders, so each of these paths ends in finish, which confirms it once
// seal and bytes are there. The live stream runs from started through audio and release to the end
// event, or stops early in cancelLive. Losing the stream does not stop the storing. The delivery
// result goes to the ring after the confirmation.
constexpr std::uint8_t kMacRecording = 0xA2;
// Bytes of Opus stream per second of recording, for the start-time estimate of a seal.
constexpr std::int64_t kBytesPerSecond = 3050;

bool macRecording(const RecordingID& id) { return !id.bytes.empty() && id.bytes[0] == kMacRecording; }

// `unix` is the sender's clock: it is never compared.
bool sameRoute(const RingProtocol::RouteSnapshot& a, const RingProtocol::RouteSnapshot& b) {
    return a.accountRev == b.accountRev && a.phoneRouteRev == b.phoneRouteRev && a.voiceRingRev == b.voiceRingRev &&
           a.contextToken == b.contextToken;
}

bool normalEnd(RingProtocol::SealReason reason) {
    return reason == RingProtocol::SealReason::release || reason == RingProtocol::SealReason::limit120s;
}

RingRecordStore::Seal sealOf(std::uint32_t length, std::uint32_t chunks, std::uint32_t hash,
                             RingProtocol::SealReason reason) {
    return {length, chunks, hash, static_cast<std::uint8_t>(reason)};
}

}  // namespace

// Drops what still arrives from an earlier connection. It also ensures that account_ is set, which
// the handlers behind it dereference unchecked.
bool RingMacDevice::admitted(const core::Uuid& session) const {
    return authorized_ && connection_ && connection_->session == session && account_;
}

bool RingMacDevice::streaming(const RecordingID& id) const { return live_ && live_->id == id; }

void RingMacDevice::received(const RingProtocol::Event& event, const core::Uuid& session) {
    if (!admitted(session)) return;
    if (const auto* report = std::get_if<RingProtocol::Heartbeat>(&event)) {
        heartbeat(*report);
    } else if (const auto* frame = std::get_if<RingProtocol::SlotFrame>(&event)) {
        slotReport(*frame);
    } else if (const auto* start = std::get_if<RingProtocol::Started>(&event)) {
        started(*start);
    } else if (const auto* item = std::get_if<RingProtocol::ManifestItem>(&event)) {
        manifestItem(*item);
    } else if (std::holds_alternative<RingProtocol::ManifestEnd>(event)) {
        // manifestItem does not publish by itself; this covers the whole list.
        publish();
    } else if (const auto* seal = std::get_if<RingProtocol::Sealed>(&event)) {
        sealed(*seal, session);
    }
}

void RingMacDevice::started(const RingProtocol::Started& event) {
    if (!macRecording(event.id)) return;
    // A recording made on another route is not streamed, but its chunks are still stored.
    if (!route_ || event.snapshot.contextToken == 0 || !sameRoute(event.snapshot, *route_)) return;
    const auto meta = store_.meta(*account_, event.id);
    // A repeated start, or one for a recording already sealed, must not emit a second begin.
    if ((meta && meta->seal) || streaming(event.id)) return;
    cancelLive("nextRecording");
    std::optional<RingMacAudio> decoder;
    try {
        decoder.emplace();
    } catch (const std::exception&) {
        // Without a decoder there is no live stream, while the chunks are stored as usual.
        return;
    }
    live_ = Live{event.id, std::move(*decoder), event.snapshot, false, 0};
    // Outlives live_, so the delivery result can still be matched after the stream has ended.
    startedID_ = event.id;
    deliveryFailed_ = false;
    delivery_.reset();
    emit("begin", {{"id", event.id.hex()}, {"live", true}});
}

void RingMacDevice::received(const RingProtocol::AudioChunk& chunk, const core::Uuid& session) {
    if (!admitted(session) || !macRecording(chunk.id)) return;
    const auto result = store_.put(*account_, chunk);
    // A duplicate goes on to finish, which repeats the confirmation if the recording already has
    // one.
    if (result != RingRecordStore::Put::stored && result != RingRecordStore::Put::duplicate) {
        if (streaming(chunk.id)) cancelLive("storage");
        return;
    }
    // A chunk the ring sends again is stored but not decoded again, so the sequence stays consecutive.
    if (streaming(chunk.id) && chunk.index >= live_->decoder.nextIndex()) {
        std::vector<std::uint8_t> pcm;
        bool decoded = true;
        try {
            pcm = live_->decoder.append(chunk);
        } catch (const std::exception&) {
            decoded = false;
        }
        if (!decoded) {
            // Ends just the stream: the chunk is already stored, and finish below still runs.
            cancelLive("audioGap");
        } else if (!pcm.empty()) {
            emit("audio", {{"id", chunk.id.hex()}, {"sequence", live_->sequence}, {"pcmBase64", core::base64Encode(pcm)}});
            // Counted only when audio was emitted, so a chunk that yields no PCM leaves no hole in
            // the sequence.
            ++live_->sequence;
        }
    }
    // The last missing chunk may come after the seal, so completeness is tried after each stored
    // chunk.
    finish(chunk.id);
}

void RingMacDevice::sealed(const RingProtocol::Sealed& event, const core::Uuid& session) {
    if (!macRecording(event.id)) return;
    const core::WallPoint now = clock_.wall();
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    // The start is estimated back from the present: a length of 30,500 bytes gives 30,500 / 3,050
    // = 10 seconds before now. The clamp keeps the result within the 32 bits it is stored in.
    const std::int64_t start = std::clamp<std::int64_t>(seconds - event.length / kBytesPerSecond, 0,
                                                        std::numeric_limits<std::uint32_t>::max());
    store_.recordSeal(*account_, event.id, sealOf(event.length, event.chunks, event.hash, event.reason),
                      static_cast<std::uint32_t>(start), now);
    store_.setRoute(*account_, event.id, event.snapshot);
    store_.setProtocol(*account_, event.id, 3);

    const bool normal = normalEnd(event.reason);
    const bool onRoute = route_ && sameRoute(event.snapshot, *route_);
    if (startedID_ == event.id && normal && onRoute) {
        // Set before finish is called below, since a failure reported from there needs it. The
        // session is kept so that the result does not go out over a later connection.
        delivery_ = std::make_pair(event.id, session);
        // The stream broke off before the seal, so the shell did not get the whole recording live.
        // finish reports the failure once the recording is confirmed.
        if (!streaming(event.id)) deliveryFailed_ = true;
    }
    if (streaming(event.id)) {
        if (normal && sameRoute(event.snapshot, live_->route) && onRoute) {
            // Release does not end the stream: chunks may still be missing, and finish emits the
            // end when all are there.
            live_->released = true;
            emit("release", {{"id", event.id.hex()}});
        } else {
            cancelLive("interrupted");
        }
    }
    finish(event.id);
    sendHave(event.id);
    publish();
}

void RingMacDevice::manifestItem(const RingProtocol::ManifestItem& item) {
    using RingProtocol::RecordState;
    if (!macRecording(item.id)) {
        if (item.state == RecordState::overwritten) lostRecording(item);
        return;
    }
    switch (item.state) {
        case RecordState::sealed:
        // The ring's own "acked" is not relied on: the store's record decides whether the
        // recording is confirmed or still needs chunks.
        case RecordState::acked: {
            store_.recordSeal(*account_, item.id, sealOf(item.length, item.chunks, item.hash, item.reason),
                              item.startUnix, std::nullopt);
            store_.setRoute(*account_, item.id, item.snapshot);
            store_.setProtocol(*account_, item.id, 3);
            finish(item.id);
            // Read again because finish may just have confirmed the recording, and then no ranges
            // need to be sent.
            const auto meta = store_.meta(*account_, item.id);
            if (!meta || !meta->ackedAt) sendHave(item.id);
            break;
        }
        case RecordState::overwritten: lostRecording(item); break;
        case RecordState::damaged: store_.markDamaged(*account_, item.id, item.length, item.startUnix); break;
        case RecordState::unknown:
        case RecordState::recording: break;
    }
}

// The ring no longer holds the recording: a confirmed one stays as it is, any other is marked lost; the
// ring is released from it only once that is on disk.
void RingMacDevice::lostRecording(const RingProtocol::ManifestItem& item) {
    const auto meta = store_.meta(*account_, item.id);
    if ((meta && meta->ackedAt) || store_.markLost(*account_, item.id, item.length, item.startUnix))
        send(RingProtocol::ack(item.id, 0, 0));
}

void RingMacDevice::sendHave(const RecordingID& id) {
    const auto ranges = store_.ranges(*account_, id);
    send(RingProtocol::have(id, ranges));
}

// Confirms a recording once its seal and all its bytes are stored, and completes the live stream
// if it was released. It may be called at any time and returns quietly while something is missing.
void RingMacDevice::finish(const RecordingID& id) {
    if (!account_) return;
    const auto meta = store_.meta(*account_, id);
    if (!meta || !meta->seal) return;
    const RingRecordStore::Seal seal = *meta->seal;
    if (meta->ackedAt) {
        // Sent again without further effects, since the ring may not have received the first
        // confirmation.
        send(RingProtocol::ack(id, seal.length, seal.hash));
        return;
    }
    if (meta->state != "pending") return;
    if (!store_.complete(*account_, id)) return;
    // Unconfirmed on disk means unconfirmed to the ring: a later call tries again.
    if (!store_.markAcked(*account_, id, clock_.wall())) return;
    send(RingProtocol::ack(id, seal.length, seal.hash));

    if (streaming(id) && live_->released) {
        bool whole = false;
        try {
            live_->decoder.finish();
            // The decoder must have taken in exactly what the seal names: with 40 chunks,
            // nextIndex has to be 40 and nextOffset the sealed length. Otherwise the stream is
            // cancelled, though the recording itself is stored and confirmed.
            whole = live_->decoder.nextIndex() == seal.chunks && live_->decoder.nextOffset() == seal.length;
        } catch (const std::exception&) {
            whole = false;
        }
        if (whole) {
            emit("end", {{"id", id.hex()}, {"live", true}});
            live_.reset();
        } else {
            cancelLive("audioGap");
        }
    }
    // A failure noted before the confirmation could not be sent then; now it can.
    if (deliveryFailed_ && startedID_ == id) reportDelivery(id, false);
    publish();
}

void RingMacDevice::reportDelivery(const RecordingID& id, bool success) {
    // Only the recording sealed in this session; each result goes once.
    if (!account_ || !connection_ || !delivery_ || !(delivery_->first == id) ||
        !(delivery_->second == connection_->session))
        return;
    const auto meta = store_.meta(*account_, id);
    // Returns with delivery_ still set, so a later call can send the result once the recording is
    // confirmed.
    if (!meta || !meta->seal || !meta->ackedAt) return;
    send(RingProtocol::deliveryResult(id, meta->seal->length, meta->seal->hash, success));
    delivery_.reset();
}

}  // namespace lumorra::ring
