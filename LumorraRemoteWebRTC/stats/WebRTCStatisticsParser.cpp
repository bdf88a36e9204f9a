/*
 * Reduces a flat WebRTC stats report to one sample of current values and differences since the
 * previous report. parse picks the video streams, the selected candidate pair and the remote loss
 * report, copies their counters into Counters, and compares these with previous_, which it then
 * replaces. Reports must therefore reach one parser in order, and calls must not overlap, since
 * previous_ has no lock. A missing or unusable figure stays empty all the way through instead of
 * turning into 0.
 */
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsParser.h"

#include "LumorraRemoteProtocol/nat/RemoteIcePathPolicy.h"

#include <cmath>
#include <set>

namespace lumorra::webrtc {

namespace {

using Entries = std::vector<WebRTCStatistic>;
using Optional = std::optional<double>;

constexpr double kTwoToThe63 = 9223372036854775808.0;
// Ten seconds in microseconds, the longest gap over which rates are still formed.
constexpr double kMaximumIntervalUs = 10'000'000;

// A null entry gives none, so parse can ask for the counters of a stream the report lacks without
// testing for it each time.
Optional numberOf(const WebRTCStatistic* entry, const std::string& name) {
    if (!entry) return std::nullopt;
    const auto found = entry->values.find(name);
    return found == entry->values.end() ? std::nullopt : found->second.number();
}

// The view points into the report and must not outlive it; ownedText makes a copy for callers that
// need one.
std::optional<std::string_view> textOf(const WebRTCStatistic* entry, const std::string& name) {
    if (!entry) return std::nullopt;
    const auto found = entry->values.find(name);
    return found == entry->values.end() ? std::nullopt : found->second.string();
}

std::optional<std::string> ownedText(const WebRTCStatistic* entry, const std::string& name) {
    const auto text = textOf(entry, name);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A missing member or one that is not a boolean counts as false.
bool flagOf(const WebRTCStatistic& entry, const std::string& name) {
    const auto found = entry.values.find(name);
    return found != entry.values.end() && found->second.boolean() == true;
}

const WebRTCStatistic* entryWithID(const Entries& report, std::string_view id) {
    for (const WebRTCStatistic& entry : report) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

const WebRTCStatistic* entryWithID(const Entries& report, std::string_view type, std::string_view id) {
    for (const WebRTCStatistic& entry : report) {
        if (entry.type == type && entry.id == id) return &entry;
    }
    return nullptr;
}

// Rounded half away from zero; none at 2^63 or more and below `minimum`.
std::optional<std::int64_t> roundedInteger(Optional value, bool allowZero) {
    // Zero is tested before rounding, and `allowZero` decides whether it is a value or counts as
    // missing. 2.5 gives 3.
    if (!value || *value < 0 || (!allowZero && *value == 0)) return std::nullopt;
    const double rounded = std::round(*value);
    // 2^63 is the first double past the int64 range, and casting it would be undefined behaviour.
    if (rounded >= kTwoToThe63) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<std::int64_t> positiveInteger(Optional value) { return roundedInteger(value, false); }
std::optional<std::int64_t> nonNegativeInteger(Optional value) { return roundedInteger(value, true); }

// current − baseline, none when either is none or the counter went down.
Optional rawDifference(Optional current, Optional baseline) {
    if (!current || !baseline || *baseline > *current) return std::nullopt;
    return *current - *baseline;
}

// Takes a total in seconds and a count, and gives milliseconds per item: 0.6 s over 30 frames is
// 20 ms. A count of zero gives none, so an interval without frames has no average.
Optional average(Optional dividend, Optional divisor) {
    if (!dividend || !divisor || *divisor <= 0) return std::nullopt;
    return *dividend * 1000 / *divisor;
}

Optional milliseconds(Optional seconds) {
    if (!seconds) return std::nullopt;
    return *seconds * 1000;
}

// Finds the pair in use by the strongest evidence available: the named transport, then whatever
// the transports agree on, then flags on the pairs. Ambiguity gives null rather than a guess, and
// parse then leaves the pair's figures empty.
const WebRTCStatistic* selectedCandidatePair(const Entries& report, const std::optional<std::string_view>& transportID) {
    if (transportID) {
        const WebRTCStatistic* transport = entryWithID(report, "transport", *transportID);
        const auto pairID = textOf(transport, "selectedCandidatePairId");
        // With a transport given there is no fallback: if it names no pair, or one absent from the
        // report, the result is null.
        return pairID ? entryWithID(report, "candidate-pair", *pairID) : nullptr;
    }
    // A set, so several transports naming the same pair still count as one answer.
    std::set<std::string_view> named;
    for (const WebRTCStatistic& entry : report) {
        if (entry.type != "transport") continue;
        if (const auto pairID = textOf(&entry, "selectedCandidatePairId")) named.insert(*pairID);
    }
    if (named.size() == 1) return entryWithID(report, "candidate-pair", *named.begin());
    // Transports that disagree end the search; the flags below are consulted only when no
    // transport names a pair.
    if (named.size() > 1) return nullptr;

    const auto single = [&report](auto&& accepts) -> const WebRTCStatistic* {
        const WebRTCStatistic* found = nullptr;
        std::size_t count = 0;
        for (const WebRTCStatistic& entry : report) {
            if (entry.type == "candidate-pair" && accepts(entry)) {
                found = &entry;
                ++count;
            }
        }
        // Two matches are as useless as none, since nothing tells which one carries the media.
        return count == 1 ? found : nullptr;
    };
    std::size_t selectedCount = 0;
    for (const WebRTCStatistic& entry : report) {
        if (entry.type == "candidate-pair" && flagOf(entry, "selected")) ++selectedCount;
    }
    // Once some pair is flagged as selected, only that flag counts: two selected pairs give null
    // even if just one of them is nominated.
    if (selectedCount > 0) return single([](const WebRTCStatistic& entry) { return flagOf(entry, "selected"); });
    return single([](const WebRTCStatistic& entry) {
        return flagOf(entry, "nominated") && textOf(&entry, "state") == "succeeded";
    });
}

// Follows the stream's codecId to the codec entry and reads its mimeType. None if a link in that
// chain is missing.
std::optional<protocol::RemoteVideoCodec> videoCodec(const WebRTCStatistic* stream, const Entries& report) {
    const auto codecID = textOf(stream, "codecId");
    if (!codecID) return std::nullopt;
    const auto mimeType = textOf(entryWithID(report, "codec", *codecID), "mimeType");
    return mimeType ? protocol::remoteVideoCodecFromCodecName(*mimeType) : std::nullopt;
}

}  // namespace

// Either member is enough to identify the kind, so an entry that has only mediaType is matched
// too.
bool WebRTCStatisticsParser::isKind(const WebRTCStatistic& entry, std::string_view kind) {
    return textOf(&entry, "kind") == kind || textOf(&entry, "mediaType") == kind;
}

// Growth of a counter as an integer: 1200 to 1500 gives 300. A counter that fell, as after a
// restart, gives none and not a negative number.
std::optional<std::int64_t> WebRTCStatisticsParser::delta(std::optional<double> current, std::optional<double> previousValue) {
    return nonNegativeInteger(rawDifference(current, previousValue));
}

WebRTCStatisticsSample WebRTCStatisticsParser::parse(const std::vector<WebRTCStatistic>& report) {
    // Streams.
    const WebRTCStatistic* outbound = nullptr;
    const WebRTCStatistic* inbound = nullptr;
    // The first video stream in each direction stands for the whole connection; further ones are
    // ignored.
    for (const WebRTCStatistic& entry : report) {
        if (!outbound && entry.type == "outbound-rtp" && isKind(entry, "video")) outbound = &entry;
        if (!inbound && entry.type == "inbound-rtp" && isKind(entry, "video")) inbound = &entry;
    }

    // Selected pair, by the streams' transport when they name one.
    auto transportID = textOf(outbound, "transportId");
    if (!transportID) transportID = textOf(inbound, "transportId");
    const WebRTCStatistic* pair = selectedCandidatePair(report, transportID);

    // The remote report of the outbound stream, else the first one; loss comes from the inbound
    // stream when there is one.
    const WebRTCStatistic* lossReport = nullptr;
    const WebRTCStatistic* firstRemoteReport = nullptr;
    for (const WebRTCStatistic& entry : report) {
        if (entry.type != "remote-inbound-rtp" || !isKind(entry, "video")) continue;
        if (!firstRemoteReport) firstRemoteReport = &entry;
        const auto localID = textOf(&entry, "localId");
        // With an outbound stream the report must name it; without one, a report that names no
        // local stream is taken. The first match ends the search.
        if (outbound ? localID == outbound->id : !localID) {
            lossReport = &entry;
            break;
        }
    }
    if (!lossReport) lossReport = firstRemoteReport;
    // Inbound loss describes what this side receives, so it takes precedence over the peer's
    // report on what this side sends.
    const WebRTCStatistic* lossSource = inbound ? inbound : lossReport;

    Counters current;
    if (outbound) current.outboundID = outbound->id;
    if (inbound) current.inboundID = inbound->id;
    if (lossSource) current.lossReportID = lossSource->id;
    if (lossReport) current.remoteReportTimestampUs = lossReport->timestampUs;
    // The sample's time is that of the outbound stream if there is one. The interval and the
    // report's age below are measured from it.
    if (outbound) {
        current.sampleTimestampUs = outbound->timestampUs;
    } else if (inbound) {
        current.sampleTimestampUs = inbound->timestampUs;
    }
    current.packets = numberOf(lossSource, "packetsReceived");
    // The fallback applies only when the source has no packetsReceived; a reported 0 is kept.
    if (!current.packets) current.packets = numberOf(lossSource, "packetsSent");
    current.packetsLost = numberOf(lossSource, "packetsLost");
    current.outboundPackets = numberOf(outbound, "packetsSent");
    current.inboundPackets = numberOf(inbound, "packetsReceived");
    current.retransmittedPackets = numberOf(outbound, "retransmittedPacketsSent");
    current.nacksReceived = numberOf(outbound, "nackCount");
    current.nacksSent = numberOf(inbound, "nackCount");
    current.totalPacketSendDelay = numberOf(outbound, "totalPacketSendDelay");
    current.bytesSent = numberOf(outbound, "bytesSent");
    current.bytesReceived = numberOf(inbound, "bytesReceived");
    // Summed over all transports. It stays none when no transport reports bytes, which must remain
    // distinct from 0 for the silence check further down.
    for (const WebRTCStatistic& entry : report) {
        if (entry.type != "transport") continue;
        if (const Optional bytes = numberOf(&entry, "bytesReceived")) {
            current.transportBytesReceived = current.transportBytesReceived.value_or(0) + *bytes;
        }
    }
    current.framesEncoded = numberOf(outbound, "framesEncoded");
    current.totalEncodeTime = numberOf(outbound, "totalEncodeTime");
    current.framesSent = numberOf(outbound, "framesSent");
    current.framesReceived = numberOf(inbound, "framesReceived");
    current.framesDecoded = numberOf(inbound, "framesDecoded");
    current.framesRendered = numberOf(inbound, "framesRendered");
    current.totalDecodeTime = numberOf(inbound, "totalDecodeTime");
    current.totalProcessingDelay = numberOf(inbound, "totalProcessingDelay");
    current.jitterBufferDelay = numberOf(inbound, "jitterBufferDelay");
    current.jitterBufferFrames = numberOf(inbound, "jitterBufferEmittedCount");
    current.jitterBufferTargetDelay = numberOf(inbound, "jitterBufferTargetDelay");
    current.jitterBufferMinimumDelay = numberOf(inbound, "jitterBufferMinimumDelay");
    current.freezeCount = numberOf(inbound, "freezeCount");
    current.totalFreezesDuration = numberOf(inbound, "totalFreezesDuration");
    current.framesDropped = numberOf(inbound, "framesDropped");

    // Differences only against a report of the same streams.
    const bool sameStreams = previous_.outboundID == current.outboundID && previous_.inboundID == current.inboundID &&
                             previous_.lossReportID == current.lossReportID;
    // A copy, taken before previous_ is overwritten; compared with the new previous_, every
    // difference would be 0. When a stream or the loss report changes its id the baseline is
    // empty, so differences are none for that report.
    const Counters baseline = sameStreams ? previous_ : Counters{};
    previous_ = current;

    const Optional packets = rawDifference(current.packets, baseline.packets);
    // The cumulative loss can fall when late or duplicate packets are counted. The difference is
    // then none, and so is the counter-based loss.
    const Optional packetsLost = rawDifference(current.packetsLost, baseline.packetsLost);
    const Optional framesEncoded = rawDifference(current.framesEncoded, baseline.framesEncoded);
    const Optional encodeTime = rawDifference(current.totalEncodeTime, baseline.totalEncodeTime);
    const Optional framesDecoded = rawDifference(current.framesDecoded, baseline.framesDecoded);
    const Optional decodeTime = rawDifference(current.totalDecodeTime, baseline.totalDecodeTime);
    const Optional processingDelay = rawDifference(current.totalProcessingDelay, baseline.totalProcessingDelay);
    const Optional emittedFrames = rawDifference(current.jitterBufferFrames, baseline.jitterBufferFrames);
    const Optional jitterDelay = rawDifference(current.jitterBufferDelay, baseline.jitterBufferDelay);
    const Optional freezesDuration = rawDifference(current.totalFreezesDuration, baseline.totalFreezesDuration);

    WebRTCStatisticsSample sample;

    // Loss: a fresh receiver report when this side only sends, else the counters.
    Optional counterLoss;
    // 95 packets received and 5 lost give 0.05. The sum must be positive, which also avoids
    // dividing by zero when nothing moved.
    if (packets && packetsLost && *packets + *packetsLost > 0) counterLoss = *packetsLost / (*packets + *packetsLost);
    Optional reportLoss;
    // Fresh means a later timestamp than the one in the baseline, or no baseline yet. A first
    // report can therefore yield a loss although the counters have nothing to compare with.
    if (lossReport && !inbound && lossReport->timestampUs > 0 &&
        (!baseline.remoteReportTimestampUs || *baseline.remoteReportTimestampUs < lossReport->timestampUs)) {
        const Optional fraction = numberOf(lossReport, "fractionLost");
        // A fraction outside 0 to 1 is ignored, and the counters decide.
        if (fraction && *fraction >= 0 && *fraction <= 1) reportLoss = fraction;
    }
    sample.packetLossFraction = reportLoss ? reportLoss : counterLoss;

    // Rate counters only over an interval that makes a rate.
    Counters rateBaseline;
    // If the clock stood still, ran backwards or jumped more than ten seconds, rateBaseline stays
    // empty. The deltas taken from it are then none, while those taken from `baseline` are still
    // filled in.
    if (current.sampleTimestampUs && baseline.sampleTimestampUs && *baseline.sampleTimestampUs <= *current.sampleTimestampUs) {
        const double intervalUs = *current.sampleTimestampUs - *baseline.sampleTimestampUs;
        if (intervalUs > 0 && intervalUs <= kMaximumIntervalUs) {
            sample.sampleIntervalSeconds = intervalUs / 1'000'000;
            rateBaseline = baseline;
        }
    }

    // The selected pair and its candidates.
    sample.availableOutgoingBitrateBps = positiveInteger(numberOf(pair, "availableOutgoingBitrate"));
    // Reported in seconds: 0.045 becomes 45 ms.
    if (const Optional rtt = numberOf(pair, "currentRoundTripTime"); rtt && *rtt >= 0) sample.roundTripTimeMs = *rtt * 1000;
    const auto candidate = [&report, pair](const std::string& member) -> const WebRTCStatistic* {
        const auto id = textOf(pair, member);
        // Looked up by id alone, because local and remote candidates have different entry types.
        return id ? entryWithID(report, *id) : nullptr;
    };
    const WebRTCStatistic* localCandidate = candidate("localCandidateId");
    const WebRTCStatistic* remoteCandidate = candidate("remoteCandidateId");

    // The receiver report of the outbound stream.
    if (outbound && lossReport && textOf(lossReport, "localId") == outbound->id && current.sampleTimestampUs &&
        *current.sampleTimestampUs >= lossReport->timestampUs) {
        // Microseconds to milliseconds: a sample at 5,000,000 and a report at 4,200,000 give 800
        // ms. The id is checked again above because lossReport may be the fallback that belongs to
        // another stream, and a report newer than the sample is skipped as its age would be
        // negative.
        sample.receiverReportAgeMs = (*current.sampleTimestampUs - lossReport->timestampUs) / 1000;
        if (const Optional rtt = numberOf(lossReport, "roundTripTime"); rtt && *rtt >= 0) {
            sample.mediaRoundTripTimeMs = *rtt * 1000;
        }
    }

    // These compare with the plain baseline, so they survive an interval too long for a rate and
    // then cover the whole gap.
    sample.bytesSentDelta = delta(current.bytesSent, baseline.bytesSent);
    sample.bytesReceivedDelta = delta(current.bytesReceived, baseline.bytesReceived);
    sample.framesSentDelta = delta(current.framesSent, baseline.framesSent);
    sample.framesDecodedDelta = delta(current.framesDecoded, baseline.framesDecoded);
    sample.framesRenderedDelta = delta(current.framesRendered, baseline.framesRendered);
    sample.framesDroppedDelta = delta(current.framesDropped, baseline.framesDropped);
    sample.framesReceivedDelta = delta(current.framesReceived, baseline.framesReceived);
    sample.freezeCountDelta = delta(current.freezeCount, baseline.freezeCount);
    sample.framesEncodedDelta = nonNegativeInteger(framesEncoded);
    sample.freezeDurationMsDelta = milliseconds(freezesDuration);

    // Packet, NACK and transport counts are used as rates and need a usable interval, hence the
    // other baseline.
    sample.packetsSentDelta = delta(current.outboundPackets, rateBaseline.outboundPackets);
    sample.packetsReceivedDelta = delta(current.inboundPackets, rateBaseline.inboundPackets);
    sample.retransmittedPacketsSentDelta = delta(current.retransmittedPackets, rateBaseline.retransmittedPackets);
    sample.nacksReceivedDelta = delta(current.nacksReceived, rateBaseline.nacksReceived);
    sample.nacksSentDelta = delta(current.nacksSent, rateBaseline.nacksSent);
    sample.transportBytesReceivedDelta = delta(current.transportBytesReceived, rateBaseline.transportBytesReceived);
    // Nothing at all arrived from the peer over the interval: the round trip and the loss are what a
    // transport that has gone left behind, not measurements.
    if (sample.transportBytesReceivedDelta == 0) {
        sample.roundTripTimeMs.reset();
        sample.packetLossFraction.reset();
    }

    // Each average divides the growth of a total by the growth of its own count over the same
    // interval. Decode time and processing delay share the decoded frames; the jitter buffer
    // figures share the frames the buffer emitted.
    sample.averageEncodeTimeMs = average(encodeTime, framesEncoded);
    sample.averageDecodeTimeMs = average(decodeTime, framesDecoded);
    sample.averageProcessingDelayMs = average(processingDelay, framesDecoded);
    sample.averageJitterBufferDelayMs = average(jitterDelay, emittedFrames);
    sample.averageJitterBufferTargetDelayMs =
        average(rawDifference(current.jitterBufferTargetDelay, baseline.jitterBufferTargetDelay), emittedFrames);
    sample.averageJitterBufferMinimumDelayMs =
        average(rawDifference(current.jitterBufferMinimumDelay, baseline.jitterBufferMinimumDelay), emittedFrames);
    // The count is the outbound packets since `baseline`, not rateBaseline, so that it spans the
    // same time as the delay.
    sample.averagePacketSendDelayMs =
        average(rawDifference(current.totalPacketSendDelay, baseline.totalPacketSendDelay),
                rawDifference(current.outboundPackets, baseline.outboundPackets));

    // The sender's own figures win; an outbound 0 stays none rather than taking the inbound one.
    const auto geometry = [outbound, inbound](const std::string& member) {
        // The inbound member is read only when the outbound one is missing.
        const Optional sent = numberOf(outbound, member);
        return positiveInteger(sent ? sent : numberOf(inbound, member));
    };
    sample.framesPerSecond = geometry("framesPerSecond");
    sample.frameWidth = geometry("frameWidth");
    sample.frameHeight = geometry("frameHeight");

    // Text outside the known reasons becomes `unknown`; with no text at all the field stays empty.
    if (const auto reason = textOf(outbound, "qualityLimitationReason")) {
        sample.qualityLimitationReason =
            webRTCQualityLimitationReasonFromRawText(*reason).value_or(WebRTCQualityLimitationReason::unknown);
    }

    const auto transportProtocol = [](const WebRTCStatistic* entry) {
        // For a relayed candidate relayProtocol tells how the relay itself is reached, so it is
        // preferred to the candidate's own protocol.
        auto protocol = ownedText(entry, "relayProtocol");
        return protocol ? protocol : ownedText(entry, "protocol");
    };
    const auto address = [](const WebRTCStatistic* entry) {
        // Uses "ip" where an entry has no "address".
        auto text = ownedText(entry, "address");
        return text ? text : ownedText(entry, "ip");
    };
    // Called even when no pair was found; the arguments are then empty and the policy decides what
    // that means.
    sample.icePath = protocol::RemoteIcePathPolicy::path(ownedText(localCandidate, "candidateType"),
                                                         ownedText(remoteCandidate, "candidateType"),
                                                         transportProtocol(localCandidate), transportProtocol(remoteCandidate));
    sample.privateHostPair = protocol::RemoteIcePathPolicy::isPrivateHostPair(address(localCandidate), address(remoteCandidate));

    // As with the frame size, the sent stream comes first and the received one fills in when no
    // codec is found.
    sample.videoCodec = videoCodec(outbound, report);
    if (!sample.videoCodec) sample.videoCodec = videoCodec(inbound, report);
    return sample;
}

}  // namespace lumorra::webrtc
