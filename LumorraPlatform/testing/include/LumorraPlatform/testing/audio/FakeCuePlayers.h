#pragma once

#include "LumorraPlatform/audio/CuePlayer.h"

#include <memory>
#include <vector>

namespace lumorra::testing {

// Players that only record; the test decides whether making or playing succeeds.
class FakeCuePlayers final : public platform::CuePlayerFactory {
public:
    struct State {
        std::vector<std::uint8_t> wav;
        double duration = 0;  // seconds: the WAV's data length at 48 kHz mono int16
        bool playing = false;
        int plays = 0;
        int stops = 0;
    };

    bool failMake = false;
    bool failPlay = false;
    int attempts = 0;  // calls of make

    std::unique_ptr<platform::CuePlayer> make(std::span<const std::uint8_t> wav) override;
    const std::vector<std::shared_ptr<State>>& made() const { return made_; }

private:
    class Player;
    std::vector<std::shared_ptr<State>> made_;
};

}  // namespace lumorra::testing
