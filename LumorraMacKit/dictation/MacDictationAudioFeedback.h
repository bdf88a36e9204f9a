#pragma once

#include "dictation/MacDictationCue.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/audio/CuePlayer.h"
#include "LumorraPlatform/defaults/UserDefaults.h"

#include <map>
#include <memory>

namespace lumorra::mackit {

// Plays the cue sounds unless the user turned them off. Main context only.
class MacDictationAudioFeedback {
public:
    static constexpr const char* kSoundsKey = "lumorra.dictation.sounds";

    MacDictationAudioFeedback(platform::UserDefaults& defaults, platform::CuePlayerFactory& players,
                              core::Clock& clock = core::defaultClock());

    // The setting when it is a bool, else true; read at every call.
    bool isEnabled() const;
    // Cuts off every cue, then plays this one; its playing time in seconds, 0 when nothing plays.
    double play(MacDictationCue cue);
    // Plays the start cue and waits until it has finished (a cancelled wait ends early).
    core::asio::awaitable<void> playStart();
    void stop();

private:
    platform::UserDefaults& defaults_;
    platform::CuePlayerFactory& factory_;
    core::Clock& clock_;
    std::map<MacDictationCue, std::unique_ptr<platform::CuePlayer>> players_;
};

}  // namespace lumorra::mackit
