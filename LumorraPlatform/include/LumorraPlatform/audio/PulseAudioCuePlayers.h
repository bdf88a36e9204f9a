#pragma once

#include "LumorraPlatform/audio/CuePlayer.h"

namespace lumorra::platform {

// Players of 16-bit PCM WAV images into the sound server's default sink; each player connects when it
// first plays. A WAV in another encoding, or without its format or data chunk, makes no player.
class PulseAudioCuePlayers final : public CuePlayerFactory {
public:
    std::unique_ptr<CuePlayer> make(std::span<const std::uint8_t> wav) override;
};

}  // namespace lumorra::platform
