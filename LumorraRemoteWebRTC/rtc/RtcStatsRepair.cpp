/*
 * Edits a list of stats entries in place, using facts that the caller gathered elsewhere. It first
 * indexes the entries and settles on one round trip, then adds missing remote-inbound and
 * transport entries, and only then walks the whole list to fill in members. That order matters,
 * because the added entries get their kind or byte counts from the final walk. Values from the
 * facts replace what an entry already holds, and a fact that is absent leaves the member alone.
 */
#include "rtc/RtcStatsRepair.h"

#include <algorithm>
#include <set>

namespace lumorra::webrtc::rtc {

namespace {

// The SSRC may be stored as a signed or an unsigned integer. A value that does not fit 32 bits,
// such as -1 or 4294967296, or one of another type counts as no SSRC, so it cannot be cut down to
// match a different stream.
std::optional<std::uint32_t> ssrcOf(const RtcStatsEntry& entry) {
    const auto it = entry.members.find("ssrc");
    if (it == entry.members.end()) return std::nullopt;
    return std::visit(
        [](const auto& value) -> std::optional<std::uint32_t> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                if (value < 0 || value > 0xFFFFFFFFll) return std::nullopt;
                return static_cast<std::uint32_t>(value);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                if (value > 0xFFFFFFFFull) return std::nullopt;
                return static_cast<std::uint32_t>(value);
            } else {
                return std::nullopt;
            }
        },
        it->second);
}

std::optional<std::string> textOf(const RtcStatsEntry& entry, const char* name) {
    const auto it = entry.members.find(name);
    if (it == entry.members.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return std::nullopt;
}

bool isRtp(const std::string& type) {
    return type == "inbound-rtp" || type == "outbound-rtp" || type == "remote-inbound-rtp" ||
           type == "remote-outbound-rtp";
}

// Drops a nested member of the same name too, so that an entry does not carry two values under one
// name.
void set(RtcStatsEntry& entry, const char* name, RtcStatsMember value) {
    entry.members.insert_or_assign(name, std::move(value));
    entry.nestedMembers.erase(name);
}

}  // namespace

void repairStatsEntries(std::vector<RtcStatsEntry>& entries, const RtcStatsRepairFacts& facts) {
    std::map<std::string, std::string> typeById;
    std::set<std::string> namedPairs;
    for (const auto& entry : entries) {
        // Candidate ids are checked against this index below, as the type of the entry tells which
        // side it is on.
        typeById[entry.id] = entry.type;
        if (entry.type == "transport")
            if (auto pair = textOf(entry, "selected-candidate-pair-id")) namedPairs.insert(*pair);
    }

    // The RTCP round trip: ours when given, else the one webrtcbin read from a receiver report (video first).
    std::optional<double> roundTrip = facts.roundTripTimeSeconds;
    // The first pass accepts only streams known to be video; the second accepts any remote-inbound
    // entry, even one without an SSRC. Neither pass runs when the facts bring a round trip.
    for (int pass = 0; pass < 2 && !roundTrip; ++pass) {
        for (const auto& entry : entries) {
            if (entry.type != "remote-inbound-rtp") continue;
            const auto ssrc = ssrcOf(entry);
            const auto kind = ssrc ? facts.ssrcKinds.find(*ssrc) : facts.ssrcKinds.end();
            if (pass == 0 && (kind == facts.ssrcKinds.end() || kind->second != "video")) continue;
            const auto it = entry.members.find("round-trip-time");
            const double* value = it == entry.members.end() ? nullptr : std::get_if<double>(&it->second);
            // A zero is passed over, so the search goes on to an entry with a measured value.
            if (value && *value > 0) {
                roundTrip = *value;
                break;
            }
        }
    }

    // Each sent stream a receiver report covered gets its remote-inbound entry, the block's loss in it.
    std::set<std::uint32_t> covered;
    for (const auto& entry : entries)
        if (entry.type == "remote-inbound-rtp")
            if (const auto ssrc = ssrcOf(entry)) covered.insert(*ssrc);
    // New entries wait in a list of their own, because appending to the vector during the loop
    // could move its elements and leave the loop's reference dangling.
    std::vector<RtcStatsEntry> added;
    for (auto& entry : entries) {
        if (entry.type != "outbound-rtp") continue;
        const auto ssrc = ssrcOf(entry);
        const auto reported = ssrc ? facts.reportedFractionLost.find(*ssrc) : facts.reportedFractionLost.end();
        // Getting past the first test means that the SSRC was found in the map, so reading it here
        // and below is valid. An entry that webrtcbin did report is kept rather than doubled.
        if (reported == facts.reportedFractionLost.end() || covered.contains(*ssrc)) continue;
        RtcStatsEntry remote;
        remote.id = "rtp-remote-inbound-stream-stats_" + std::to_string(*ssrc);
        remote.type = "remote-inbound-rtp";
        remote.timestampMs = entry.timestampMs;
        remote.members["ssrc"] = static_cast<std::uint64_t>(*ssrc);
        remote.members["local-id"] = entry.id;
        remote.members["fraction-lost"] = reported->second;
        for (const char* name : {"transport-id", "codec-id"})
            if (auto text = textOf(entry, name)) remote.members[name] = *text;
        set(entry, "remote-id", remote.id);
        added.push_back(std::move(remote));
    }
    for (auto& remote : added) entries.push_back(std::move(remote));

    // webrtcbin reports no transport without media lines; the bytes are counted all the same.
    const bool hasTransport = std::any_of(entries.begin(), entries.end(),
                                          [](const RtcStatsEntry& e) { return e.type == "transport"; });
    // The entry is made only when there is at least one byte count to put in it.
    if (!hasTransport && (facts.transportBytesSent || facts.transportBytesReceived)) {
        RtcStatsEntry transport;
        transport.id = "transport-stats_ice";
        transport.type = "transport";
        // The new entry has no time of its own, so it takes the latest one in the report.
        for (const auto& e : entries) transport.timestampMs = std::max(transport.timestampMs, e.timestampMs);
        entries.push_back(std::move(transport));
    }

    for (auto& entry : entries) {
        if (isRtp(entry.type)) {
            const auto ssrc = ssrcOf(entry);
            if (!ssrc) continue;
            if (const auto kind = facts.ssrcKinds.find(*ssrc); kind != facts.ssrcKinds.end()) {
                set(entry, "kind", kind->second);
                // Only an entry that already has media-type gets it corrected; it is not added to
                // others.
                if (entry.members.contains("media-type")) set(entry, "media-type", kind->second);
            }
            if (entry.type == "outbound-rtp") {
                // Streams without counters, such as audio, keep their frame members as reported.
                if (const auto it = facts.videoSend.find(*ssrc); it != facts.videoSend.end()) {
                    const RtcVideoSendCounters& c = it->second;
                    set(entry, "frames-encoded", c.framesEncoded);
                    set(entry, "frames-sent", c.framesSent);
                    set(entry, "total-encode-time", c.totalEncodeTimeSeconds);
                    set(entry, "frame-width", c.frameWidth);
                    set(entry, "frame-height", c.frameHeight);
                    set(entry, "frames-per-second", c.framesPerSecond);
                }
            } else if (entry.type == "inbound-rtp") {
                if (const auto it = facts.videoReceive.find(*ssrc); it != facts.videoReceive.end()) {
                    const RtcVideoReceiveCounters& c = it->second;
                    set(entry, "frames-received", c.framesReceived);
                    set(entry, "frames-decoded", c.framesDecoded);
                    set(entry, "frames-dropped", c.framesDropped);
                    set(entry, "total-decode-time", c.totalDecodeTimeSeconds);
                }
            }
        } else if (entry.type == "candidate-pair") {
            // The entries' own types are right; the pair's ids may name them the other way round.
            auto local = textOf(entry, "local-candidate-id");
            auto remote = textOf(entry, "remote-candidate-id");
            // The ids are swapped only when both are wrong. An id that names no entry looks up an
            // empty type and so leaves the pair as it is. Both values were copied out above, so
            // the first write does not disturb the second.
            if (local && remote && typeById[*local] == "remote-candidate" && typeById[*remote] == "local-candidate") {
                set(entry, "local-candidate-id", *remote);
                set(entry, "remote-candidate-id", *local);
            }
            // webrtcbin reports only the pair in use; a transport that names its pair narrows it down.
            if (!namedPairs.empty() && !namedPairs.contains(entry.id)) continue;
            set(entry, "nominated", true);
            set(entry, "state", std::string("succeeded"));
            if (roundTrip) set(entry, "current-round-trip-time", *roundTrip);
            if (facts.availableOutgoingBps) set(entry, "available-outgoing-bitrate", *facts.availableOutgoingBps);
        } else if (entry.type == "transport") {
            if (facts.transportBytesSent) set(entry, "bytes-sent", *facts.transportBytesSent);
            if (facts.transportBytesReceived) set(entry, "bytes-received", *facts.transportBytesReceived);
        }
    }
}

}  // namespace lumorra::webrtc::rtc
