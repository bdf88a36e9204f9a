/*
 * Plays synthesised cues through one player per cue, made at the first use and kept for later
 * plays. Each play silences the others first, and playStart turns the reported duration into a
 * wait, so that its caller can go on once the cue has ended.
 */
#include "dictation/MacDictationAudioFeedback.h"

#include "LumorraCore/async/Timer.h"

#include <boost/system/system_error.hpp>

#include <chrono>

namespace lumorra::mackit {

MacDictationAudioFeedback::MacDictationAudioFeedback(platform::UserDefaults& defaults,
                                                     platform::CuePlayerFactory& players, core::Clock& clock)
    : defaults_(defaults), factory_(players), clock_(clock) {}

bool MacDictationAudioFeedback::isEnabled() const { return defaults_.boolean(kSoundsKey).value_or(true); }

double MacDictationAudioFeedback::play(MacDictationCue cue) {
    // Comes before the setting is read, so a cue still sounding is cut off even when sounds have
    // just been turned off.
    stop();
    if (!isEnabled()) return 0;
    auto found = players_.find(cue);
    if (found == players_.end()) {
        const auto image = wav(cue);
        auto player = factory_.make(image);
        if (!player) return 0;  // not kept: the next play tries again
        found = players_.emplace(cue, std::move(player)).first;
    }
    return found->second->play() ? found->second->duration() : 0;
}

core::asio::awaitable<void> MacDictationAudioFeedback::playStart() {
    const double seconds = play(MacDictationCue::start);
    // Sounds off, no player and a refused play all arrive here as 0, and none of them delays the
    // caller. A duration of 0.16 s waits 0.195 s.
    if (seconds <= 0) co_return;
    // The tail lets the sound die away before recording begins.
    const auto wait = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds + 0.035));
    try {
        co_await core::sleep(clock_, wait);
    } catch (const boost::system::system_error&) {
        // Cancelled: stop waiting.
    }
}

void MacDictationAudioFeedback::stop() {
    for (auto& entry : players_) entry.second->stop();
}

}  // namespace lumorra::mackit
