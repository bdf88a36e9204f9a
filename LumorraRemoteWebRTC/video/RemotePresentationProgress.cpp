/*
 * Tracks which version of the remote picture was last shown, how many were, when, and how long
 * each stage took. presented adds a picture's figures to running sums and maxima; takeTimingFields
 * reports averages and maxima in milliseconds and resets them, while fields only reads the lasting
 * totals.
 */
#include "LumorraRemoteWebRTC/video/RemotePresentationProgress.h"

#include "LumorraCore/text/ShortestDecimal.h"

#include <algorithm>
#include <cmath>

namespace lumorra::webrtc {

void RemotePresentationProgress::presented(std::uint64_t version, double now,
                                           const std::optional<protocol::RemoteFramePresentationTiming>& timing) {
    // Repeated or late versions are ignored, so a picture counts once.
    if (version <= presentedVersion) return;
    presentedVersion = version;
    ++presentedTotal;
    lastPresentedAt = now;
    if (!timing) return;
    const std::array<double, 5> points{timing->acceptedAt, timing->drawStartedAt, timing->submittedAt,
                                       timing->callbackAt, now};
    // Timing with a non-finite, negative or backward point is dropped whole; the picture has still
    // been counted above, as shown now.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(points[i]) || points[i] < 0) return;
        if (i > 0 && points[i] < points[i - 1]) return;
    }
    // A display time between submit and callback replaces now as the time last shown. With submit
    // at 1.010, display at 1.025 and callback at 1.030, the stages are 15 and 5 ms.
    if (const auto shown = timing->presentedAt;
        shown && std::isfinite(*shown) && *shown >= timing->submittedAt && *shown <= timing->callbackAt) {
        lastPresentedAt = *shown;
        ++displaySamples;
        const std::array<double, 2> stages{(*shown - timing->submittedAt) * 1000, (timing->callbackAt - *shown) * 1000};
        for (std::size_t i = 0; i < stages.size(); ++i) {
            displaySums[i] += stages[i];
            displayMaxima[i] = std::max(displayMaxima[i], stages[i]);
        }
    }
    ++timingSamples;
    // Stage i runs from point i to the next, so times 1.000, 1.004, 1.010, 1.030 and 1.031 give 4,
    // 6, 20 and 1 ms.
    for (std::size_t i = 0; i < timingSums.size(); ++i) {
        const double stage = (points[i + 1] - points[i]) * 1000;
        timingSums[i] += stage;
        timingMaxima[i] = std::max(timingMaxima[i], stage);
    }
}

std::map<std::string, std::string> RemotePresentationProgress::takeTimingFields() {
    std::map<std::string, std::string> fields;
    // A display sample is only counted along with a timing sample, so none is left behind by this
    // return.
    if (timingSamples < 1) return fields;
    fields["renderSamples"] = std::to_string(timingSamples);
    for (std::size_t i = 0; i < renderStages.size(); ++i) {
        fields[std::string(renderStages[i]) + "Ms"] =
            core::shortestDecimal(timingSums[i] / static_cast<double>(timingSamples));
        fields[std::string(renderStages[i]) + "MaxMs"] = core::shortestDecimal(timingMaxima[i]);
        timingSums[i] = 0;
        timingMaxima[i] = 0;
    }
    if (displaySamples >= 1) {
        fields["displaySamples"] = std::to_string(displaySamples);
        for (std::size_t i = 0; i < displayStages.size(); ++i) {
            fields[std::string(displayStages[i]) + "Ms"] =
                core::shortestDecimal(displaySums[i] / static_cast<double>(displaySamples));
            fields[std::string(displayStages[i]) + "MaxMs"] = core::shortestDecimal(displayMaxima[i]);
            displaySums[i] = 0;
            displayMaxima[i] = 0;
        }
        displaySamples = 0;
    }
    timingSamples = 0;
    return fields;
}

std::map<std::string, std::string> RemotePresentationProgress::fields(double now) const {
    std::map<std::string, std::string> fields{{"presentedVersion", std::to_string(presentedVersion)},
                                              {"presentedTotal", std::to_string(presentedTotal)}};
    // A now earlier than the last presentation gives an age of 0, not a negative one.
    if (lastPresentedAt) fields["presentedAgeMs"] = core::shortestDecimal(std::max(now - *lastPresentedAt, 0.0) * 1000);
    return fields;
}

}  // namespace lumorra::webrtc
