/*
 * Keeps weak lists of send lines and remote tracks, feeding the first and switching the second
 * without owning either. Samples reach send lines by two routes, both shut while manual mode is
 * off: a caller's renderCapturedAudio(), or the engine's render thread, which reads the lines and
 * the flag through the two constructor lambdas. One mutex guards both lists; the mode and playout
 * flags are atomic.
 */
#include "rtc/WebrtcbinAudioDeviceModule.h"
#include "rtc/WebrtcbinRemoteTrack.h"
#include "rtc/WebrtcbinSendLine.h"

#include <algorithm>

namespace lumorra::webrtc::rtc {

WebrtcbinAudioDeviceModule::WebrtcbinAudioDeviceModule()
    : engine_([this] { return liveLines(); }, [this] { return manual_.load(); }) {}

void WebrtcbinAudioDeviceModule::setObserver(std::weak_ptr<RtcAudioDeviceObserver> observer) {
    engine_.setObserver(std::move(observer));
}

std::vector<std::shared_ptr<WebrtcbinSendLine>> WebrtcbinAudioDeviceModule::liveLines() {
    std::scoped_lock lock(mutex_);
    return liveSendLines(lines_);
}

int WebrtcbinAudioDeviceModule::setManualRenderingMode(bool enabled) {
    // Elements are checked only when switching on; a refusal returns before manual_ is written, so
    // the earlier mode stays.
    if (enabled && !webrtcbinEncoder("opus")) return -1;
    if (enabled && !(hasElement("appsrc") && hasElement("audioconvert") && hasElement("audioresample"))) return -1;
    manual_ = enabled;
    return 0;
}

bool WebrtcbinAudioDeviceModule::renderCapturedAudio(std::span<const float> samples) {
    if (!manual_) return false;
    std::vector<std::shared_ptr<WebrtcbinSendLine>> lines;
    {
        // Lines are locked under the mutex but fed after its release, so pushAudio() cannot hold
        // up attach().
        std::scoped_lock lock(mutex_);
        std::erase_if(lines_, [](const auto& line) { return line.expired(); });
        for (const auto& weak : lines_)
            if (auto line = weak.lock()) lines.push_back(std::move(line));
    }
    for (const auto& line : lines) line->pushAudio(samples);
    return true;
}

int WebrtcbinAudioDeviceModule::stopPlayout() {
    // Set before locking: a track attached earlier is found by the loop, a later one reads the new
    // flag in attach().
    playing_ = false;
    std::scoped_lock lock(mutex_);
    for (const auto& weak : tracks_)
        if (auto track = weak.lock()) track->setPlaying(false);
    return 0;
}

int WebrtcbinAudioDeviceModule::initPlayout() { return 0; }

int WebrtcbinAudioDeviceModule::startPlayout() {
    playing_ = true;
    std::scoped_lock lock(mutex_);
    for (const auto& weak : tracks_)
        if (auto track = weak.lock()) track->setPlaying(true);
    return 0;
}

void WebrtcbinAudioDeviceModule::attach(std::weak_ptr<WebrtcbinSendLine> line) {
    std::scoped_lock lock(mutex_);
    lines_.push_back(std::move(line));
}

void WebrtcbinAudioDeviceModule::attach(std::weak_ptr<WebrtcbinRemoteTrack> track) {
    std::scoped_lock lock(mutex_);
    if (auto held = track.lock()) held->setPlaying(playing_);
    tracks_.push_back(std::move(track));
}

}  // namespace lumorra::webrtc::rtc
