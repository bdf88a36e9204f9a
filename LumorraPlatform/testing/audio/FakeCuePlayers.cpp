/*
 * Makes cue players that produce no sound, so a test can see how cues are built and used. make()
 * counts the attempt and keeps a State in made_; its Player shares that State, so play and stop
 * counts stay readable after the player is gone.
 */
#include "LumorraPlatform/testing/audio/FakeCuePlayers.h"

namespace lumorra::testing {

class FakeCuePlayers::Player final : public platform::CuePlayer {
public:
    Player(FakeCuePlayers& owner, std::shared_ptr<State> state) : owner_(owner), state_(std::move(state)) {}

    bool play() override {
        ++state_->plays;
        if (owner_.failPlay) return false;
        state_->playing = true;
        return true;
    }
    double duration() const override { return state_->duration; }
    void stop() override {
        ++state_->stops;
        state_->playing = false;
    }

private:
    FakeCuePlayers& owner_;
    std::shared_ptr<State> state_;
};

std::unique_ptr<platform::CuePlayer> FakeCuePlayers::make(std::span<const std::uint8_t> wav) {
    ++attempts;
    // Runs before the unsigned subtraction below, which would wrap for shorter input. A 96044-byte
    // clip gets (96044 - 44) / 96000 = 1.0 as its duration.
    if (failMake || wav.size() < 44) return nullptr;
    auto state = std::make_shared<State>();
    state->wav.assign(wav.begin(), wav.end());
    state->duration = static_cast<double>(wav.size() - 44) / 96000.0;
    made_.push_back(state);
    return std::make_unique<Player>(*this, std::move(state));
}

}  // namespace lumorra::testing
